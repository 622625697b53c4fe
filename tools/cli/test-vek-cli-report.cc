// What every vek program says to people, in the user's locale: English
// words alone (GLib's on the options too, which it would translate), in
// the locale's character set, on lines that start with the program's name.
// Run through the programs, which are the layer's only callers.
#include <string>

#include <glib.h>

#include "test-programs.hh"
#include "test-support.hh"
#include "test-vek-cli-locales.hh"

using namespace VekCliTest;

namespace {

struct MessageRow {
	const char* name;
	const char* locale;
	const char* program; // the variable that names it
	VekTest::Argv args;
	int status;
	std::string out; // a part of standard output, or ""
	std::string err; // all of standard error
};

const MessageRow message_rows[] = {
	// GLib's message in English, in the locale's character set: its quotes
	// as UTF-8 writes them, or as Latin-1 spells them.
	{"index/utf-8",
         GermanUtf8,
         "VEK",
         {"index", "-j", "abc"},
         2,
         "",
         "vek index: Cannot parse integer value \xE2\x80\x9C"
         "abc\xE2\x80\x9D for -j; see 'vek "
         "index --help'\n"},
	{"index/latin-1",
         Latin1,
         "VEK",
         {"index", "-j", "abc"},
         2,
         "",
         "vek index: Cannot parse integer value \"abc\" for -j; see 'vek index --help'\n"},
	{"find/utf-8",
         GermanUtf8,
         "VEK",
         {"find", "--bogus"},
         2,
         "",
         "vek find: Unknown option --bogus; see 'vek find --help'\n"},
	{"find/latin-1",
         Latin1,
         "VEK",
         {"find", "--limit=x", "a"},
         2,
         "",
         "vek find: --limit takes a number from 0 to 4294967295, not 'x'\n"},
	{"vek-query/utf-8",
         GermanUtf8,
         "VEK_QUERY",
         {"--bogus"},
         2,
         "",
         "vek-query: Unknown option --bogus\nTry 'vek-query --help' for more information.\n"},
	// The help, English from its first line, with "..." for "…".
	{"index/help",
         Latin1,
         "VEK",
         {"index", "--help"},
         0,
         "Usage:\n  vek index [OPTION...]",
         ""},
	{"find/help", Latin1, "VEK", {"find", "--help"}, 0, "Usage:\n  vek find [OPTION...]", ""},
	{"vek-query/help",
         GermanUtf8,
         "VEK_QUERY",
         {"--help"},
         0,
         "Usage:\n  vek-query [OPTION",
         ""},
};

void
test_message(gconstpointer data)
{
	const auto& row = *static_cast<const MessageRow*>(data);
	const auto& made = locales();
	if (!made.problem.empty()) {
		g_test_skip(made.problem.c_str());
		return;
	}
	VekTest::Argv argv{VekTest::env(row.program)};
	argv.insert(argv.end(), row.args.begin(), row.args.end());
	const auto ran = VekTest::run(argv, {made.locpath(), std::string{"LC_ALL="} + row.locale,
	                                     "LANGUAGE=de", "XDG_CACHE_HOME=/nonexistent"});
	g_assert_cmpstr(ran.err.c_str(), ==, row.err.c_str());
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_nonnull(g_strstr_len(ran.out.c_str(), -1, row.out.c_str()));
	if (std::string{row.locale} != GermanUtf8)
		for (const char c : ran.out)
			g_assert_cmpint(static_cast<unsigned char>(c), <, 0x80);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/cli/report/message", message_rows, test_message);
	return g_test_run();
}
