// Tests of the word cutter: the rows are what the index and a query agree on.
#include <glib.h>

#include "test-support.hh"
#include "vek-schema.hh"
#include "vek-words.hh"

using namespace Vek::Search;

namespace {
struct WordsRow {
	const char* name;
	const char* text;
	const char* words; // blank separated
};
} // namespace

// Invalid UTF-8 gives no words at all, not even the valid "ab" before the bad byte, while a run of
// CJK characters stays one word.
static const WordsRow words_rows[] = {
	{"plain", "Hello World", "hello world"},
	{"punctuation", "re: hello-world, 42!", "re hello world 42"},
	{"address", "Alice <alice@example.com>", "alice alice example com"},
	{"accents", "Mötørhęåđ café", "motorhead cafe"},
	{"cjk", "日本語 text", "日本語 text"},
	{"empty", "", ""},
	{"only-blanks", " \t\n ", ""},
	{"invalid-utf8", "ab\xff", ""},
};

static void
test_words(gconstpointer data)
{
	const auto* row = static_cast<const WordsRow*>(data);
	// Joined with single blanks, so that the order and the number of the words count in the
	// comparison too.
	std::string got;
	for (const auto& word : words_of(row->text))
		got += (got.empty() ? "" : " ") + word;
	g_assert_cmpstr(got.c_str(), ==, row->words);
}

static void
test_long_word_dropped()
{
	// The run of x is one byte over MaxTermBytes and the run of y exactly at it. So three of the
	// four words are left, and the cutting goes on after the dropped one.
	const std::string text = "a " + std::string(MaxTermBytes + 1, 'x') + " b " +
	                         std::string(MaxTermBytes, 'y');
	const auto words = cut_words(text);
	g_assert_cmpuint(words.size(), ==, 3);
	g_assert_cmpuint(words[2].size(), ==, MaxTermBytes);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/words/cut", words_rows, test_words);
	g_test_add_func("/words/long-word-dropped", test_long_word_dropped);
	return g_test_run();
}
