// The text helpers: quoting, formatting, flattening and cleaning.
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-utils.hh"

using namespace Vek;

struct TextCase {
	const char* name;
	std::string input;
	std::string expected;
};

static const TextCase quote_cases[] = {
	{"empty", "", R"("")"},
	{"plain", "foo bar", R"("foo bar")"},
	{"double-quotes", R"(say "hi")", R"("say \"hi\"")"},
	{"backslash", "\\", R"("\\")"},
	{"controls-and-utf8-copied", "a\tb\nç", "\"a\tb\nç\""},
};

static const TextCase flatten_cases[] = {
	{"empty", "", ""},
	{"ascii", "FOO bar", "foo bar"},
	{"ascii-untouched-otherwise", "A~\x7f\t", "a~\x7f\t"},
	{"leading-blank-stays", " Mötørhęåđ", " motorhead"},
	{"ae-ligature", "Æble", "eble"},
	{"ae-small", "æ", "e"},
	{"o-stroke-capital", "Øl", "øl"},
	{"o-stroke-small", "øl", "ol"},
	{"d-stroke-capital", "Đ", "d"},
	{"d-stroke-small", "đ", "d"},
	{"fi-ligature", "\ufb01", "fi"},
	{"circled-one", "\u2460", "1"},
	{"greek", "Σ", "σ"},
	{"cyrillic-breve", "Й", "и"},
	{"sharp-s", "ß", "ß"},
	{"invalid-byte", "\xff", ""},
	{"overlong", "\xc0\xaf" "é", ""},
	{"surrogate", "\xed\xa0\x80" "é", ""},
	{"beyond-unicode", "\xf4\x90\x80\x80", ""},
	{"ends-at-nul", std::string{"AB\0C", 4}, "ab"},
	// Long texts are checked eight bytes at a time: what ends the ASCII
	// in every place of such a run.
	{"long-ascii", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
	{"accent-after-a-run", "ABCDEFGHé", "abcdefghe"},
	{"accent-ends-a-run", "ABCDEFGé", "abcdefge"},
	{"accent-in-second-run", "ABCDEFGHIJKé", "abcdefghijke"},
	{"nul-after-a-run", std::string{"ABCDEFGH\0IJ", 11}, "abcdefgh"},
	{"nul-in-a-run", std::string{"ABCDEFGHIJ\0KLMNOPQRST", 21}, "abcdefghij"},
	{"nul-before-accent", std::string{"ABCDEFGHIJ\0é", 13}, "abcdefghij"},
	{"invalid-after-a-run", "ABCDEFGHIJ\xff", ""},
	{"del-and-brackets-in-a-run", "[@AZ`az{\x7f]", "[@az`az{\x7f]"},
};

static const TextCase clean_cases[] = {
	{"empty", "", ""},
	{"blanks-only", "   ", ""},
	{"trim", "  a b  ", "a b"},
	{"controls-become-blanks", "a\tb\nc\x7f" "d", "a b c d"},
	{"c1-control", "a\u0085b", "a b"},
	{"controls-trimmed", "\r\na\t", "a"},
	{"c1-controls-trimmed", "\u0085 a b\u009f", "a b"},
	{"only-c1-controls", "\u0085\u0080", ""},
	{"c2-ends-text", "a\xc2", "a\xc2"},
	{"c2-before-c1-control", "a\xc2\xc2\x85", "a\xc2"},
	{"nbsp-stays", "\u00a0a\u00a0", "\u00a0a\u00a0"},
	{"utf8-copied", "Mötørhęåđ", "Mötørhęåđ"},
	{"ends-at-nul", std::string{"a\0b", 3}, "a"},
	{"invalid-passes-through", "a\xff" "b", "a\xff" "b"},
	{"cut-short-sequence", "a\xe2\x82", "a\xe2\x82"},
	// Long texts are checked eight bytes at a time: controls in every
	// place of such a run, and bytes that only look like one.
	{"long-clean", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
	{"control-after-a-run", "abcdefgh\x01ijk", "abcdefgh ijk"},
	{"control-ends-a-run", "abcdefg\x1fhijklmnop", "abcdefg hijklmnop"},
	{"del-in-second-run", "abcdefghij\x7fklmnop", "abcdefghij klmnop"},
	{"c1-control-across-runs", "abcdefg\xc2\x85hij", "abcdefg hij"},
	{"nbsp-in-long-text", "abcdefgh\u00a0ijklmnop", "abcdefgh\u00a0ijklmnop"},
	{"high-bytes-in-long-text", "\xa0\xe0\xff\x80" "abcdefgh", "\xa0\xe0\xff\x80" "abcdefgh"},
};

static void
test_quote(gconstpointer data)
{
	const auto& tcase = *static_cast<const TextCase*>(data);
	const auto quoted{quote(tcase.input)};
	g_assert_cmpstr(quoted.c_str(), ==, tcase.expected.c_str());
}

static void
test_flatten(gconstpointer data)
{
	const auto& tcase = *static_cast<const TextCase*>(data);
	const auto flat{utf8_flatten(tcase.input)};
	g_assert_cmpstr(flat.c_str(), ==, tcase.expected.c_str());
	// The text as a C string reads alike.
	const auto flat_c{utf8_flatten(tcase.input.c_str())};
	g_assert_cmpstr(flat_c.c_str(), ==, tcase.expected.c_str());
}

static void
test_clean(gconstpointer data)
{
	const auto& tcase = *static_cast<const TextCase*>(data);
	const auto clean{utf8_clean(tcase.input)};
	g_assert_true(clean == tcase.expected);
	// The tokenizer skips the copy for text that cleaning leaves alone.
	g_assert_true(utf8_is_clean(tcase.input) == (clean == tcase.input));
}

// Text of ASCII and two-byte letters takes a short path; a character of
// three bytes sends the whole text the long way. Both must agree on every
// two-byte character, and on broken sequences.
static void
test_flatten_paths_agree()
{
	static const std::string Long{"\u20ac"}; // flattens to itself
	for (gunichar uc = 0x80; uc < 0x800; ++uc) {
		char bytes[6];
		const std::string letter(bytes, g_unichar_to_utf8(uc, bytes));
		const std::string text{"Ab" + letter + letter + "Z"};
		const auto short_way{utf8_flatten(text) + Long};
		const auto long_way{utf8_flatten(text + Long)};
		g_assert_cmpstr(short_way.c_str(), ==, long_way.c_str());
	}
	for (const char* broken : {"a\xc3", "a\xc3(", "\xc1\xbf", "\xc3\xa9\x80", "\xe0\x80"})
		g_assert_true(utf8_flatten(broken).empty());
}

static void
test_flatten_null()
{
	g_assert_true(utf8_flatten(static_cast<const char*>(nullptr)).empty());
}

static void
test_format()
{
	const auto str{format("%s-%d-%05.1f", "a", 42, 3.14159)};
	g_assert_cmpstr(str.c_str(), ==, "a-42-003.1");
	const auto plain{format("100%%")};
	g_assert_cmpstr(plain.c_str(), ==, "100%");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/utils/quote", quote_cases, test_quote);
	add_rows("/utils/flatten", flatten_cases, test_flatten);
	add_rows("/utils/clean", clean_cases, test_clean);
	g_test_add_func("/utils/flatten/null", test_flatten_null);
	g_test_add_func("/utils/flatten/paths-agree", test_flatten_paths_agree);
	g_test_add_func("/utils/format", test_format);

	return g_test_run();
}
