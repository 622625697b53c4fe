// flatten_word against utf8_flatten, its plain reference: the same result
// for every word, plain ASCII or not.
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-word-flatten.hh"

using namespace Vek;

struct WordRow {
	const char* name;
	std::string word;
	const char* flat;
};

static const WordRow word_rows[] = {
	{"empty", "", ""},
	{"lower", "abc", "abc"},
	{"capitals", "MiXeD Case", "mixed case"},
	{"ascii-marks", "[@] ^_` {|}~ 09", "[@] ^_` {|}~ 09"},
	{"control", "A\x01\x7f", "a\x01\x7f"},
	// utf8_flatten reads up to the first NUL.
	{"nul-inside", std::string{"AB\0CD", 5}, "ab"},
	{"nul-first", std::string{"\0A", 2}, ""},
	// A byte beyond ASCII late in the word: lowering must not have begun.
	{"accent-after-capitals", "ABCDé", "abcde"},
	{"latin-letters", "Æble Øl øl Đ", "eble øl ol d"},
	{"ligature", "\xef\xac\x81nance", "finance"},
	{"invalid-utf8", "ABC\xff", ""},
	{"cut-sequence", "AB\xc3", ""},
};

static void
test_word(gconstpointer data)
{
	const auto& row = *static_cast<const WordRow*>(data);
	const auto flat{flatten_word(row.word)};
	const auto reference{utf8_flatten(row.word)};
	g_assert_cmpstr(flat.c_str(), ==, row.flat);
	g_assert_true(flat == reference);
}

// Every word of one or two bytes, which takes every byte through both
// paths, alone and before or after every other.
static void
test_short_words()
{
	for (unsigned first = 0; first != 256; ++first) {
		const std::string one(1, static_cast<char>(first));
		g_assert_true(flatten_word(one) == utf8_flatten(one));
		for (unsigned second = 0; second != 256; ++second) {
			const std::string two{one + static_cast<char>(second)};
			if (flatten_word(two) != utf8_flatten(two)) {
				g_test_message("bytes 0x%02x 0x%02x", first, second);
				g_test_fail();
				return;
			}
		}
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/word-flatten/word", word_rows, test_word);
	g_test_add_func("/word-flatten/short-words", test_short_words);
	return g_test_run();
}
