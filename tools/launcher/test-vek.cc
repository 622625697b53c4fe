// Tests of the vek program's command lines: the commands by name, and the
// help and option errors that every command answers alike.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

namespace {
struct CommandRow {
	const char* name;
	const char* args; // shell words after "$VEK"; stdout may be redirected
	int status;
	const char* out; // a part of standard output, or ""
	const char* err; // a part of standard error, or ""
};
} // namespace

static const CommandRow command_rows[] = {
	{"no-command", "", 2, "", "Usage: vek COMMAND"},
	{"unknown-command", "frob", 2, "", "vek: unknown command 'frob'; see 'vek --help'"},
	{"help", "--help", 0, "vek COMMAND", ""},
	{"version", "--version", 0, "vek ", ""},
	{"help-unwritable", "--help >/dev/full", 2, "",
         "vek: cannot write standard output: No space left on device"},
	{"version-unwritable", "--version >/dev/full", 2, "",
         "vek: cannot write standard output: No space left on device"},
	// "--" ends the options of the launcher and of every command.
	{"dash-dash", "-- --version", 2, "", "vek: unknown command '--version'"},
	{"dash-dash-command", "-- index --version", 0, "vek ", ""},
	{"dash-dash-alone", "--", 2, "", "Usage: vek COMMAND"},
	{"index-dash-dash", "index -- -q", 2, "", "vek index: unexpected argument '-q'; see"},
	{"find-dash-dash", "find -- --bogus", 2, "", "; run 'vek index' to make one"},
	// Every command tells its version, and says so when it cannot.
	{"index-version", "index --version", 0, "vek 0", ""},
	{"find-version", "find --version", 0, "vek 0", ""},
	{"index-version-unwritable", "index --version >/dev/full", 2, "",
         "vek index: cannot write standard output: No space left on device"},
	{"find-version-unwritable", "find --version >/dev/full", 2, "",
         "vek find: cannot write standard output: No space left on device"},
	// An option that would be ignored is refused.
	{"find-count-open", "find -c --open x", 2, "",
         "vek find: --count and --open exclude each other"},
	{"index-help", "index --help", 0, "vek index [OPTION", ""},
	{"index-help-unwritable", "index --help >/dev/full", 2, "",
	 "vek index: cannot write standard output"},
	{"index-bad-option", "index --bogus", 2, "", "; see 'vek index --help'"},
	{"index-bad-jobs", "index --jobs=-1", 2, "", "or 0 for the default; see 'vek index --help'"},
	{"find-help", "find --help", 0, "vek find [OPTION", ""},
	{"find-help-unwritable", "find --help >/dev/full", 2, "",
	 "vek find: cannot write standard output"},
	{"find-bad-option", "find --bogus", 2, "", "; see 'vek find --help'"},
};

// Runs the row's command line with vek at the path program.
static void
check_command(const CommandRow& row, const std::string& program)
{
	const auto ran = VekTest::run({"/bin/sh", "-c", "\"$VEK\" " + std::string{row.args}},
	                              {"XDG_CACHE_HOME=/nonexistent", "VEK=" + program});
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_nonnull(g_strstr_len(ran.out.c_str(), -1, row.out));
	g_assert_nonnull(g_strstr_len(ran.err.c_str(), -1, row.err));
}

static void
test_command(gconstpointer data)
{
	check_command(*static_cast<const CommandRow*>(data), VekTest::env("VEK"));
}

// The launcher copied where its modules are not: what it answers itself,
// and the error of a module that cannot be loaded.
static const CommandRow alone_rows[] = {
	{"help", "--help", 0, "vek COMMAND", ""},
	{"version", "--version", 0, "vek ", ""},
	{"unknown-command", "frob", 2, "", "vek: unknown command 'frob'; see 'vek --help'"},
	{"index", "index --help", 2, "",
	 "vek: cannot load the module vek-index.so: vek-index.so: cannot open shared object file"},
	{"find", "find --help", 2, "",
	 "vek: cannot load the module vek-find.so: vek-find.so: cannot open shared object file"},
};

static void
test_alone(gconstpointer data)
{
	g_autoptr(GError) err = nullptr;
	g_autofree char* dir = g_dir_make_tmp("test-vek-XXXXXX", &err);
	g_assert_no_error(err);
	const std::string copy = std::string{dir} + "/vek";
	g_assert_true(VekTest::run({"cp", VekTest::env("VEK"), copy}).ok);
	check_command(*static_cast<const CommandRow*>(data), copy);
	g_assert_cmpint(g_unlink(copy.c_str()), ==, 0);
	g_assert_cmpint(g_rmdir(dir), ==, 0);
}

// The commands that `vek --help` lists: "  NAME  SUMMARY" lines after
// "Commands:".
static std::vector<std::string>
listed_commands()
{
	const auto help = VekTest::run({VekTest::env("VEK"), "--help"});
	g_assert_true(help.ok);
	std::vector<std::string> names;
	bool listing = false;
	for (const auto& line : VekTest::lines_of(help.out)) {
		if (line == "Commands:")
			listing = true;
		else if (listing && g_str_has_prefix(line.c_str(), "  "))
			names.push_back(line.substr(2, line.find(' ', 2) - 2));
		else
			listing = false;
	}
	return names;
}

// What every command answers alike, the next one too: its version, a word
// when it cannot write it, and "--" that ends its options.
struct EveryRow {
	const char* name;
	const char* args; // after "$VEK COMMAND"
	int status;
	const char* out; // the start of standard output
	const char* err; // a part of standard error; COMMAND stands for its name
};

static const EveryRow every_rows[] = {
	{"version", "--version", 0, "vek 0", ""},
	{"version-unwritable", "--version >/dev/full", 2, "",
         "vek COMMAND: cannot write standard output: No space left on device"},
	{"help", "--help", 0, "Usage:\n  vek COMMAND ", ""},
	{"dash-dash", "-- --version", 2, "", "vek COMMAND: "},
};

static void
test_every_command(gconstpointer data)
{
	const auto& row = *static_cast<const EveryRow*>(data);
	const auto commands = listed_commands();
	g_assert_cmpuint(commands.size(), >=, 2);
	for (const auto& command : commands) {
		g_test_message("vek %s %s", command.c_str(), row.args);
		const auto ran = VekTest::run(
			{"/bin/sh", "-c", "\"$VEK\" " + command + " " + row.args},
			{"XDG_CACHE_HOME=/nonexistent", "VEK=" + VekTest::env("VEK")});
		auto in_words = [&](std::string text) {
			for (auto at = text.find("COMMAND"); at != std::string::npos;
			     at = text.find("COMMAND"))
				text.replace(at, 7, command);
			return text;
		};
		g_assert_cmpint(ran.status, ==, row.status);
		g_assert_true(g_str_has_prefix(ran.out.c_str(), in_words(row.out).c_str()));
		g_assert_nonnull(g_strstr_len(ran.err.c_str(), -1, in_words(row.err).c_str()));
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/vek/command-line", command_rows, test_command);
	Vek::add_rows("/vek/without-modules", alone_rows, test_alone);
	Vek::add_rows("/vek/every-command", every_rows, test_every_command);
	return g_test_run();
}
