// vek index: not built yet.
#include <cstdio>

#include "vek-commands.hh"

int
VekTool::index_main(int, char*[])
{
	std::fputs("vek index: not implemented yet\n", stderr);
	return 2;
}
