// vek find: not built yet.
#include <cstdio>

#include "vek-commands.hh"

int
VekTool::find_main(int, char*[])
{
	std::fputs("vek find: not implemented yet\n", stderr);
	return 2;
}
