// vek: search mail. `vek index` indexes a Maildir, `vek find` searches it.
#include <cstdio>
#include <cstring>

#include "vek-commands.hh"

namespace {
struct Command {
	const char* name;
	// Takes the arguments from the command's own name on; its result becomes the exit status.
	int (*main)(int, char**);
	const char* summary;
};
} // namespace

static constexpr Command commands[] = {
	{"index", VekTool::index_main, "index a Maildir (new, changed and removed files)"},
	{"find", VekTool::find_main, "search the indexed mail with a vek query"},
};

// Returns an exit status, 2 when out fails. The flush comes before ferror because buffered text
// may fail only once it is written out.
static int
usage(FILE* out)
{
	std::fputs("Usage: vek COMMAND [OPTION...]\n       vek --help | --version\n\nCommands:\n",
	           out);
	// A name of 8 or more characters would run into its summary.
	for (const auto& command : commands)
		std::fprintf(out, "  %-8s%s\n", command.name, command.summary);
	std::fputs("\n'vek COMMAND --help' tells more of each.\n", out);
	return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 2;
}

int
main(int argc, char* argv[])
{
	if (argc < 2) {
		usage(stderr);
		return 2;
	}
	if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
		return usage(stdout);
	if (std::strcmp(argv[1], "--version") == 0) {
		std::puts("vek " VEK_VERSION);
		return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
	}
	// Names must match exactly. For "vek find x", argc 3 becomes 2 and the command sees "find" as
	// its argv[0].
	for (const auto& command : commands)
		if (std::strcmp(argv[1], command.name) == 0)
			return command.main(argc - 1, argv + 1);
	std::fprintf(stderr, "vek: unknown command '%s'; see 'vek --help'\n", argv[1]);
	return 2;
}
