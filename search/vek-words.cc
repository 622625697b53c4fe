// ASCII, most of any mail, is classified by byte; other characters are
// decoded and asked of GLib.
#include "vek-words.hh"

#include <glib.h>

#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

// The byte length of the character at p when it is a letter or digit, else 0.
static size_t
word_char_at(std::string_view text, size_t pos)
{
	const auto c = static_cast<unsigned char>(text[pos]);
	if (c < 0x80)
		return g_ascii_isalnum(c) ? 1 : 0;
	const char* p = text.data() + pos;
	const gunichar uc = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - pos));
	if (uc == static_cast<gunichar>(-1) || uc == static_cast<gunichar>(-2))
		return 0;
	const size_t len = static_cast<size_t>(g_utf8_next_char(p) - p);
	return g_unichar_isalnum(uc) ? len : 0;
}

// The byte length of the character at pos, at least 1.
static size_t
char_len_at(std::string_view text, size_t pos)
{
	const auto c = static_cast<unsigned char>(text[pos]);
	const size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
	return std::min(len, text.size() - pos);
}

std::vector<std::string_view>
Vek::Search::cut_words(std::string_view flat)
{
	std::vector<std::string_view> words;
	size_t pos = 0;
	while (pos < flat.size()) {
		size_t len = word_char_at(flat, pos);
		if (len == 0) {
			pos += char_len_at(flat, pos);
			continue;
		}
		const size_t start = pos;
		do
			pos += len;
		while (pos < flat.size() && (len = word_char_at(flat, pos)) != 0);
		if (pos - start <= MaxTermBytes)
			words.emplace_back(flat.substr(start, pos - start));
	}
	return words;
}

std::vector<std::string>
Vek::Search::words_of(std::string_view text)
{
	const std::string flat = Vek::utf8_flatten(std::string{text});
	std::vector<std::string> words;
	for (auto word : cut_words(flat))
		words.emplace_back(word);
	return words;
}

std::string
Vek::Search::stem_term(const Xapian::Stem& stem, std::string_view prefix, std::string_view word)
{
	std::string term{PrefixStem};
	term.append(prefix).append(stem(std::string{word}));
	return term;
}

const Xapian::Stem&
Vek::Search::default_stemmer()
{
	thread_local const Xapian::Stem stem{DefaultStemLanguage};
	return stem;
}
