// vek-query in locales whose character set is not UTF-8: queries are read in
// the locale's character set and answers written in it, while the front end
// works in UTF-8. The locales are made for the test (test-vek-cli-locales.hh);
// without localedef and its sources the tests are skipped.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "test-vek-cli-locales.hh"
#include "test-vek-query-run.hh"

using namespace VekQueryTest;
using namespace VekCliTest;
using Vek::add_rows;

namespace {

struct CharsetRow {
	const char* name;
	const char* locale;
	std::vector<std::string> args;
	std::string input;
	std::string out;
	std::string err{};
};

const CharsetRow charset_rows[] = {
	// Queries and answers in Latin-1; a character that Latin-1 lacks (µ
	// flattens to the Greek μ) is written as GLib writes it.
	{"latin1/arguments", Latin1, {"Stra\xDF" "e \xB5"}, "",
	 "(and(value \"\" \"stra\xDF" "e\")(value \"\" \"\\u03bc\"))\n"},
	{"latin1/stdin", Latin1, {}, "\xC4rger\nb\n",
	 "(value \"\" \"arger\")\n(value \"\" \"b\")\n"},
	{"latin1/tokens", Latin1, {"-t", "\xC4 or"}, "", "2 Data \xC4\n5 Data or\n\n"},
	// Positions count bytes of the UTF-8 text; carets go by character.
	{"latin1/pretty", Latin1, {"-p", "\xC4 or )"}, "",
	 "\xC4 or )\n"
	 "      ^  7: expected: value\n"
	 "or\n  value \"\" \"a\"\n  value \"\" \")\"\n\n"},
	{"latin1/notes", Latin1, {"-P", "mail", "size:gr\xF6\xDF"}, "",
	 "(range \"size\" \"0000000000\" \"9999999999\")\n"
	 "note: size 'gr\xF6\xDF' is no size\n"},
	// JSON is UTF-8 in any locale.
	{"latin1/json", Latin1, {"--format=json", "\xC4"}, "",
	 "{\"query\":\"\xC3\x84\",\"tree\":{\"type\":\"value\",\"field\":\"\","
	 "\"prefix\":\"x\",\"id\":0,\"value\":\"a\",\"phrase\":false},"
	 "\"warnings\":[],\"notes\":[]}\n"},

	{"greek/letters", Greek, {"\xC1\xE2"}, "", "(value \"\" \"\xE1\xE2\")\n"},
	// A byte that the character set leaves unassigned.
	{"greek/not-of-the-charset", Greek, {}, "ok\na\xD2" "b\n",
	 "(value \"\" \"ok\")\n(value \"\" \"a\\ufffdb\")\n",
	 "vek-query: query 2: not ISO-8859-7 text; each byte that is not became "
	 "U+FFFD\n"},
};

void
test_charset(gconstpointer data)
{
	const auto& row = *static_cast<const CharsetRow*>(data);
	const auto& made{locales()};
	if (!made.problem.empty()) {
		g_test_skip(made.problem.c_str());
		return;
	}
	const auto result{run(row.args, row.input,
	                      {"LOCPATH=" + made.dir, std::string{"LC_ALL="} + row.locale})};
	g_assert_cmpstr(result.out.c_str(), ==, row.out.c_str());
	g_assert_cmpstr(result.err.c_str(), ==, row.err.c_str());
	g_assert_cmpint(result.status, ==, ExitOk);
}

// GLib's help text, translated or not, is written as the locale's
// character set spells it ("..." for "…"), not with escapes.
void
test_help()
{
	const auto& made{locales()};
	if (!made.problem.empty()) {
		g_test_skip(made.problem.c_str());
		return;
	}
	const auto result{run({"--help"}, "", {"LOCPATH=" + made.dir,
	                                       std::string{"LC_ALL="} + Latin1})};
	g_assert_cmpint(result.status, ==, ExitOk);
	g_assert_true(result.out.find("--format=FORMAT") != std::string::npos);
	g_assert_true(result.out.find("\\u") == std::string::npos);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/vek-query/charset", charset_rows, test_charset);
	g_test_add_func("/vek-query/charset/latin1/help", test_help);
	return g_test_run();
}
