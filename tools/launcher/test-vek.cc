// Tests of the vek program's command lines: the commands by name, and the
// help and option errors that every command answers alike.
#include <string>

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

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/vek/command-line", command_rows, test_command);
	Vek::add_rows("/vek/without-modules", alone_rows, test_alone);
	return g_test_run();
}
