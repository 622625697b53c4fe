// vek: search mail. `vek index` indexes a Maildir, `vek find` searches it.
// This launcher needs nothing but the C and C++ runtimes: each command is a
// module of its own, loaded when it runs, so that a start pays only for the
// libraries of the command it runs.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vek-cli-exit.hh"
#include "vek-index-fast.hh"

using namespace VekCli;

namespace {
struct Command {
	const char* name;
	const char* summary;
	const char* module; // its file name, found through the program's RUNPATH
	// its main: int (int argc, char* argv[], const void* handoff), extern "C"
	const char* entry;
	// Answers without the module when it can be sure of the answer; else
	// NotAnswered, with what it learnt for the module in handoff (or not).
	int (*answer)(int argc, char* argv[], const void*& handoff);
};
} // namespace

static constexpr Command commands[] = {
	{"index", "index a Maildir (new, changed and removed files)", "vek-index.so",
         "vek_index_main", VekTool::index_if_unchanged},
	{"find", "search the indexed mail with a vek query", "vek-find.so", "vek_find_main",
         nullptr},
	{"show", "show the messages that a query matches", "vek-show.so", "vek_show_main", nullptr},
	{"address", "list the senders and recipients of the messages a query matches",
         "vek-address.so", "vek_address_main", nullptr},
	{"config", "read and write the configuration file", "vek-config.so", "vek_config_main",
         nullptr},
	{"tag", "add and remove the tags of the messages a query finds", "vek-tag.so",
	 "vek_tag_main", nullptr},
	{"dump", "write every message's tags as text", "vek-tag.so", "vek_dump_main", nullptr},
	{"restore", "give messages the tags that vek dump wrote", "vek-tag.so",
	 "vek_restore_main", nullptr},
};

// "vek: MESSAGE" on standard error, as the tools layer's reporter writes
// it, which the launcher cannot link (it needs GLib); then ExitTrouble.
[[gnu::format(printf, 1, 2)]] static int
trouble(const char* format, ...)
{
	std::va_list args;
	va_start(args, format);
	std::fputs("vek: ", stderr);
	std::vfprintf(stderr, format, args);
	std::fputc('\n', stderr);
	va_end(args);
	return ExitTrouble;
}

// ExitOk once standard output has taken all that was written to it;
// else ExitTrouble, with a word on standard error.
static int
flushed_stdout()
{
	errno = 0;
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return ExitOk;
	const int error = errno;
	return trouble("cannot write standard output%s%s", error ? ": " : "",
	               error ? std::strerror(error) : "");
}

static void
usage(FILE* out)
{
	std::fputs("Usage: vek COMMAND [OPTION...]\n       vek --help | --version\n\nCommands:\n",
	           out);
	for (const auto& command : commands)
		std::fprintf(out, "  %-8s%s\n", command.name, command.summary);
	std::fputs("\n'vek COMMAND --help' tells more of each.\n", out);
}

// The directories where the dynamic loader looks for the program's own
// libraries, in its order: LD_LIBRARY_PATH, the RUNPATH ($ORIGIN
// expanded), the system's. dlopen of a bare name would search the
// RUNPATH of its caller, which is not the program when a sanitizer's
// runtime stands in for dlopen.
static std::vector<std::string>
library_dirs()
{
	void* self = dlopen(nullptr, RTLD_LAZY);
	Dl_serinfo size {};
	if (!self || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
		return {};
	const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info{
		static_cast<Dl_serinfo*>(std::malloc(size.dls_size)), &std::free};
	if (!info || dlinfo(self, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
	    dlinfo(self, RTLD_DI_SERINFO, info.get()) != 0)
		return {};
	std::vector<std::string> dirs;
	for (unsigned i = 0; i < info->dls_cnt; ++i)
		dirs.emplace_back(info->dls_serpath[i].dls_name);
	return dirs;
}

// The module by the file name, from the first of the program's library
// directories that has it; else as dlopen finds it (or fails to).
static void*
load_module(const char* name)
{
	for (const auto& dir : library_dirs()) {
		const std::string path = dir + "/" + name;
		if (access(path.c_str(), F_OK) == 0)
			return dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
	}
	return dlopen(name, RTLD_LAZY | RTLD_LOCAL);
}

// Loads the command's module and runs it. The module is never unloaded:
// it runs until the program ends, and leak checkers need its symbols then.
static int
run_module(const Command& command, int argc, char* argv[], const void* handoff)
{
	void* module = load_module(command.module);
	if (!module)
		return trouble("cannot load the module %s: %s", command.module, dlerror());
	using Main = int (*)(int, char**, const void*);
	const auto main = reinterpret_cast<Main>(dlsym(module, command.entry));
	if (!main)
		return trouble("the module %s has no %s: %s", command.module, command.entry,
		               dlerror());
	return main(argc, argv, handoff);
}

static int
run(const Command& command, int argc, char* argv[])
{
	const void* handoff = nullptr;
	if (command.answer) {
		const int status = command.answer(argc, argv, handoff);
		if (status != VekTool::NotAnswered)
			return status;
	}
	return run_module(command, argc, argv, handoff);
}

int
main(int argc, char* argv[])
{
	// "--" ends the launcher's options as anyone's; the command follows.
	const int first = argc > 1 && std::strcmp(argv[1], "--") == 0 ? 2 : 1;
	if (argc <= first) {
		usage(stderr);
		return ExitTrouble;
	}
	const char* arg = argv[first];
	if (first == 1 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
		usage(stdout);
		return flushed_stdout();
	}
	if (first == 1 && std::strcmp(arg, "--version") == 0) {
		std::fputs("vek " VEK_VERSION "\n", stdout);
		return flushed_stdout();
	}
	for (const auto& command : commands)
		if (std::strcmp(arg, command.name) == 0)
			return run(command, argc - first, argv + first);
	return trouble("unknown command '%s'; see 'vek --help'", arg);
}
