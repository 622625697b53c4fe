// Tests of the vek program's command lines: the commands by name, and the
// help and option errors that every command answers alike.
#include <string>

#include <glib.h>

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
	{"help-unwritable", "--help >/dev/full", 2, "", ""},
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

static void
test_command(gconstpointer data)
{
	const auto* row = static_cast<const CommandRow*>(data);
	const auto ran = VekTest::run(
		{"/bin/sh", "-c", "\"$VEK\" " + std::string{row->args}}, {"XDG_CACHE_HOME=/nonexistent"});
	g_assert_cmpint(ran.status, ==, row->status);
	g_assert_nonnull(g_strstr_len(ran.out.c_str(), -1, row->out));
	g_assert_nonnull(g_strstr_len(ran.err.c_str(), -1, row->err));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/vek/command-line", command_rows, test_command);
	return g_test_run();
}
