// cut_words and words_of: the words of flattened text are its longest runs
// of letters, digits and marks, in order, each at most MaxTermBytes, as an
// oracle that walks the text a character at a time finds them (text of
// scripts without blanks, which is cut further, only holds to the rest); words_of is
// cut_words of the flattened text; any bytes, invalid UTF-8 included, give
// non-empty words in order, each valid UTF-8 and within the limit.
#include <string_view>
#include <vector>

#include <glib.h>

#include "fuzz-checks.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;

// Whether GLib calls c a letter, digit or mark: what words are made of.
static bool
is_word_char(gunichar c)
{
	return g_unichar_isalnum(c) || g_unichar_ismark(c);
}

// Whether text holds a character of a script that is cut further than into
// runs: Chinese, Japanese, Thai, Lao, Khmer, Burmese.
static bool
has_unspaced(std::string_view text)
{
	for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
		const gunichar c = g_utf8_get_char(p);
		// The kana's prolonged sound mark is of no script, and cut as kana.
		if (c == 0x30fc)
			return true;
		switch (g_unichar_get_script(c)) {
		case G_UNICODE_SCRIPT_HAN:
		case G_UNICODE_SCRIPT_HIRAGANA:
		case G_UNICODE_SCRIPT_KATAKANA:
		case G_UNICODE_SCRIPT_THAI:
		case G_UNICODE_SCRIPT_LAO:
		case G_UNICODE_SCRIPT_KHMER:
		case G_UNICODE_SCRIPT_MYANMAR: return true;
		default: break;
		}
	}
	return false;
}

// The words of valid UTF-8 text, by the definition: runs of characters
// that GLib calls letters, digits or marks, those of more than
// MaxTermBytes left out.
static std::vector<std::string_view>
oracle_words(std::string_view text)
{
	std::vector<std::string_view> words;
	const char* const end = text.data() + text.size();
	const char* run = nullptr;
	for (const char* p = text.data();; p = g_utf8_next_char(p)) {
		const bool in_word = p < end && is_word_char(g_utf8_get_char(p));
		if (in_word && !run)
			run = p;
		if (!in_word && run) {
			if (static_cast<size_t>(p - run) <= MaxTermBytes)
				words.emplace_back(run, static_cast<size_t>(p - run));
			run = nullptr;
		}
		if (p >= end)
			return words;
	}
}

// What holds for the words of any bytes: each is non-empty, within the
// limit, valid UTF-8 of letters, digits and marks, and found in text after
// the start of the one before it.
static void
check_words_in(std::string_view text, const std::vector<std::string_view>& words)
{
	size_t pos = 0;
	for (const auto word : words) {
		Fuzz::check(!word.empty() && word.size() <= MaxTermBytes,
		            "a word is non-empty and at most MaxTermBytes");
		Fuzz::check(g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr),
		            "a word is valid UTF-8");
		for (const char* p = word.data(); p < word.data() + word.size(); p = g_utf8_next_char(p))
			Fuzz::check(is_word_char(g_utf8_get_char(p)),
			            "a word has letters, digits and marks only");
		const size_t found = text.find(word, pos);
		Fuzz::check(found != std::string_view::npos, "the words appear in the text in order");
		// Pairs of characters overlap: the next word starts after this
		// one's first character.
		pos = found + static_cast<size_t>(g_utf8_next_char(word.data()) - word.data());
	}
}

// text with every invalid byte (and NUL) replaced, as flattened text is.
static std::string
made_valid(const std::string& text)
{
	g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
	return valid;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto input{Fuzz::as_string(data, size)};

	check_words_in(input, cut_words(input));

	const auto valid{made_valid(input)};
	const auto cut{cut_words(valid)};
	if (!has_unspaced(valid))
		Fuzz::check(cut == oracle_words(valid), "the words of valid text are the oracle's");

	const auto flat{utf8_flatten(input)};
	const auto words{words_of(input)};
	const auto flat_cut{cut_words(flat)};
	Fuzz::check(words == std::vector<std::string>(flat_cut.begin(), flat_cut.end()),
	            "words_of is cut_words of the flattened text");
	check_words_in(flat, flat_cut);
	if (!has_unspaced(flat))
		Fuzz::check(flat_cut == oracle_words(flat),
		            "the words of flattened text are the oracle's");
	return 0;
}
