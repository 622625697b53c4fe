// vek-query in locales whose character set is not UTF-8: queries are read in
// the locale's character set and answers written in it, while the front end
// works in UTF-8. The locales are made for the test with localedef, in the
// build directory; without localedef and its sources the tests are skipped.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "test-vek-query-run.hh"

using namespace VekQueryTest;
using Vek::add_rows;

namespace {

// A Latin character set that holds every byte, and a Greek one that leaves
// some bytes (0xD2 among them) unassigned.
constexpr const char* Latin1 = "de_DE.ISO-8859-1";
constexpr const char* Greek = "el_GR.ISO-8859-7";

struct LocaleSource {
	const char* name;
	const char* input;   // the locale source of localedef
	const char* charmap; // the character set
};

constexpr LocaleSource locale_sources[] = {
	{Latin1, "de_DE", "ISO-8859-1"},
	{Greek, "el_GR", "ISO-8859-7"},
};

// Where the locales are, or "" with why when they cannot be made.
struct Locales {
	std::string dir;
	std::string problem;
};

bool
has_locale(const std::string& dir, const char* name)
{
	g_autofree gchar* ctype = g_build_filename(dir.c_str(), name, "LC_CTYPE", nullptr);
	return g_file_test(ctype, G_FILE_TEST_EXISTS);
}

// Makes one locale in dir; "" or what went wrong.
std::string
make_locale(const std::string& dir, const LocaleSource& source)
{
	if (has_locale(dir, source.name))
		return {};
	g_autofree gchar* target = g_build_filename(dir.c_str(), source.name, nullptr);
	const gchar* argv[] = {"localedef", "-i", source.input, "-f", source.charmap,
	                       target, nullptr};
	g_autofree gchar* err_text{nullptr};
	GError* error{nullptr};
	g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	             nullptr, nullptr, nullptr, &err_text, nullptr, &error);
	if (error) {
		std::string problem{error->message};
		g_error_free(error);
		return problem;
	}
	if (!has_locale(dir, source.name))
		return std::string{"localedef made no "} + source.name + ": " + err_text;
	return {};
}

const Locales&
locales()
{
	static const Locales made = [] {
		const char* build_dir = g_getenv("G_TEST_BUILDDIR");
		Locales result;
		g_autofree gchar* dir = g_build_filename(build_dir ? build_dir : ".",
		                                         "test-vek-query-locales", nullptr);
		g_mkdir_with_parents(dir, 0755);
		result.dir = dir;
		for (const auto& source : locale_sources) {
			const auto problem{make_locale(result.dir, source)};
			if (!problem.empty()) {
				result.problem = "cannot make the locale " + std::string{source.name} +
				                 " (localedef from libc-bin, sources from the "
				                 "locales package): " + problem;
				break;
			}
		}
		return result;
	}();
	return made;
}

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
