// The floor that bench-vek-query.py measures vek-query against: read a
// line of standard input, write it to standard output, until the input ends.
#include <iostream>
#include <string>

int
main()
{
	std::ios::sync_with_stdio(false);
	std::cin.tie(nullptr); // else every line read flushes the output
	std::string line;
	while (std::getline(std::cin, line))
		std::cout << line << '\n';
	std::cout.flush();
	return std::cout ? 0 : 1;
}
