// Tests of the word cutter: the rows are what the index and a query agree on.
#include <string>
#include <string_view>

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

static const WordsRow words_rows[] = {
	{"plain", "Hello World", "hello world"},
	{"punctuation", "re: hello-world, 42!", "re hello world 42"},
	{"address", "Alice <alice@example.com>", "alice alice example com"},
	{"accents", "Mötørhęåđ café", "motorhead cafe"},
	// Scripts without blanks: Chinese and Japanese in pairs, one character
        // alone as itself; Thai by its dictionary.
	{"cjk", "日本語 text", "日本 本語 text"},
	{"chinese", "会议讨论预算问题", "会议 议讨 讨论 论预 预算 算问 问题"},
	{"one-han", "预 a", "预 a"},
	{"katakana-long-mark", "ダウンロード", "タウ ウン ンロ ロー ート"},
	{"latin-then-han", "Windows版", "windows 版"},
	{"thai", "สวัสดีครับ", "สวัสดี ครับ"},
	// A vowel sign that flattening keeps is part of its word.
	{"devanagari-sign", "भाषा", "भाषा"},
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

// The characters of a pair are what a search for one of them finds.
static void
test_pair_chars()
{
	std::string got;
	auto add = [&](std::string_view c) { got += std::string{c} + " "; };
	for (const char* word : {"预算", "预", "ab", "สวัสดี"})
		for_each_pair_char(word, add);
	g_assert_cmpstr(got.c_str(), ==, "预 算 ");
}

// The cached stems of the index are the stemmer's, a word seen before or
// not, for each field's prefix, in each language as the languages change
// (a cache kept across them would give one language's stems in another).
static void
test_cached_stems()
{
	for (int round = 0; round != 2; ++round)
		for (const char* language : {DefaultStemLanguage, "german", "french"}) {
			const Xapian::Stem stem{language};
			for (const char* word :
			     {"patches", "patch", "segfaulted", "running", "katzen", "预算", "x"})
				for (const char* prefix : {"S", "B"}) {
					const auto cached = cached_stem_term(language, prefix,
					                                     word);
					const auto plain = stem_term(stem, prefix, word);
					g_assert_cmpstr(cached.c_str(), ==, plain.c_str());
				}
		}
	const auto none = cached_stem_term(NoStems, "B", "patches");
	g_assert_cmpstr(none.c_str(), ==, "");
	const auto patches = default_stem_term("B", "patches");
	g_assert_cmpstr(patches.c_str(), ==, "ZBpatch");
	const auto patch = default_stem_term("B", "patch");
	g_assert_cmpstr(patch.c_str(), ==, "");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/words/cut", words_rows, test_words);
	g_test_add_func("/words/long-word-dropped", test_long_word_dropped);
	g_test_add_func("/words/pair-chars", test_pair_chars);
	g_test_add_func("/words/cached-stems", test_cached_stems);
	return g_test_run();
}
