// ASCII, most of any mail, is classified by byte; other characters are
// decoded and asked of GLib. Scripts written without blanks between words
// are cut in the index and in a query alike: Chinese and Japanese into
// the pairs of characters they hold (Xapian's CJK n-grams), Thai, Lao,
// Khmer and Burmese by ICU's dictionaries. Both were measured on the same
// text (doc/vek-notmuch.md): ICU cuts Han and kana by context, so that a
// query's words are not always the text's ("大学" in "北京大学生", "住んで"
// once flattened), while pairs find every string the text holds.
#include "vek-words.hh"

#include <memory>
#include <unordered_map>

#include <glib.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

// How the words of a script are cut.
enum struct Cut { Blanks, Pairs, Dictionary };

// The mark that lengthens a kana's sound, of no script of its own.
constexpr gunichar ProlongedSoundMark = 0x30fc;

static Cut
cut_of(gunichar c)
{
	if (c == ProlongedSoundMark)
		return Cut::Pairs;
	switch (g_unichar_get_script(c)) {
	case G_UNICODE_SCRIPT_HAN:
	case G_UNICODE_SCRIPT_HIRAGANA:
	case G_UNICODE_SCRIPT_KATAKANA: return Cut::Pairs;
	case G_UNICODE_SCRIPT_THAI:
	case G_UNICODE_SCRIPT_LAO:
	case G_UNICODE_SCRIPT_KHMER:
	case G_UNICODE_SCRIPT_MYANMAR: return Cut::Dictionary;
	default: return Cut::Blanks;
	}
}

// Whether words of c's script are written without blanks between them.
static bool
is_unspaced_script(gunichar c)
{
	return cut_of(c) != Cut::Blanks;
}

// The byte length of the character at p when it is a letter or digit, else
// 0; unspaced is set when it is one of a script without blanks.
static size_t
word_char_at(std::string_view text, size_t pos, bool& unspaced)
{
	const auto c = static_cast<unsigned char>(text[pos]);
	if (c < 0x80)
		return g_ascii_isalnum(c) ? 1 : 0;
	const char* p = text.data() + pos;
	const gunichar uc = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - pos));
	if (uc == static_cast<gunichar>(-1) || uc == static_cast<gunichar>(-2))
		return 0;
	const size_t len = static_cast<size_t>(g_utf8_next_char(p) - p);
	// A mark that flattening keeps (a Thai or Devanagari vowel sign) is part
	// of its word.
	if (!g_unichar_isalnum(uc) && !g_unichar_ismark(uc))
		return 0;
	unspaced = unspaced || is_unspaced_script(uc);
	return len;
}

namespace {

struct BreakCloser {
	void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// ICU's word breaker for this thread: opening one loads its dictionaries,
// and one may not be used by two threads at once. Null when ICU has none.
UBreakIterator*
word_breaker()
{
	thread_local const std::unique_ptr<UBreakIterator, BreakCloser> breaker{[] {
		UErrorCode status = U_ZERO_ERROR;
		UBreakIterator* it = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
		return U_SUCCESS(status) ? it : nullptr;
	}()};
	return breaker.get();
}

} // namespace

// Adds the words of run, valid UTF-8 of letters and digits, as ICU's word
// breaker cuts it; the whole run when ICU cannot.
static void
add_broken_run(std::string_view run, std::vector<std::string_view>& words)
{
	UBreakIterator* breaker = word_breaker();
	UErrorCode status = U_ZERO_ERROR;
	UText* text = breaker ? utext_openUTF8(nullptr, run.data(),
	                                       static_cast<int64_t>(run.size()), &status)
	                      : nullptr;
	if (text)
		ubrk_setUText(breaker, text, &status);
	if (!text || U_FAILURE(status)) {
		if (text)
			utext_close(text);
		if (run.size() <= MaxTermBytes)
			words.push_back(run);
		return;
	}
	// Offsets into UTF-8 text are byte offsets.
	int32_t start = ubrk_first(breaker);
	for (int32_t end = ubrk_next(breaker); end != UBRK_DONE;
	     start = end, end = ubrk_next(breaker)) {
		const auto piece = run.substr(static_cast<size_t>(start),
		                              static_cast<size_t>(end - start));
		if (!piece.empty() && piece.size() <= MaxTermBytes)
			words.push_back(piece);
	}
	// The breaker must not point at the text once it is closed.
	ubrk_setText(breaker, nullptr, 0, &status);
	utext_close(text);
}

// The byte length of the character at pos, at least 1.
static size_t
char_len_at(std::string_view text, size_t pos)
{
	const auto c = static_cast<unsigned char>(text[pos]);
	const size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
	return std::min(len, text.size() - pos);
}

// The cut of the character at pos of run, valid UTF-8, and its length.
static Cut
cut_at(std::string_view run, size_t pos, size_t& len)
{
	const char* p = run.data() + pos;
	len = static_cast<size_t>(g_utf8_next_char(p) - p);
	const auto c = static_cast<unsigned char>(*p);
	return c < 0x80 ? Cut::Blanks : cut_of(g_utf8_get_char(p));
}

// Adds the words of run (letters and digits, some of a script without
// blanks): its pieces of one cut each, as that cut makes words of them.
static void
add_unspaced_run(std::string_view run, std::vector<std::string_view>& words)
{
	size_t pos = 0;
	while (pos < run.size()) {
		size_t len = 0;
		const Cut cut = cut_at(run, pos, len);
		std::vector<size_t> starts; // of the piece's characters
		const size_t start = pos;
		for (size_t next_len = len; pos < run.size() && cut_at(run, pos, next_len) == cut;
		     pos += next_len)
			starts.push_back(pos);
		const auto piece = run.substr(start, pos - start);
		if (cut == Cut::Dictionary) {
			add_broken_run(piece, words);
		} else if (cut == Cut::Blanks || starts.size() == 1) {
			if (piece.size() <= MaxTermBytes)
				words.push_back(piece);
		} else {
			starts.push_back(pos);
			for (size_t i = 0; i + 2 < starts.size(); ++i)
				words.push_back(run.substr(starts[i], starts[i + 2] - starts[i]));
		}
	}
}

void
Vek::Search::for_each_pair_char(std::string_view word,
                                const std::function<void(std::string_view)>& add)
{
	if (word.empty() || static_cast<unsigned char>(word[0]) < 0x80)
		return;
	const auto first_len = static_cast<size_t>(g_utf8_next_char(word.data()) - word.data());
	if (first_len >= word.size() || !is_pair_char(word.substr(0, first_len)) ||
	    !is_pair_char(word.substr(first_len)))
		return;
	add(word.substr(0, first_len));
	add(word.substr(first_len));
}

bool
Vek::Search::is_pair_char(std::string_view text)
{
	if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80 ||
	    !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
		return false;
	const char* next = g_utf8_next_char(text.data());
	return next == text.data() + text.size() &&
	       cut_of(g_utf8_get_char(text.data())) == Cut::Pairs;
}

std::vector<std::string_view>
Vek::Search::cut_words(std::string_view flat)
{
	std::vector<std::string_view> words;
	size_t pos = 0;
	while (pos < flat.size()) {
		bool unspaced = false;
		size_t len = word_char_at(flat, pos, unspaced);
		if (len == 0) {
			pos += char_len_at(flat, pos);
			continue;
		}
		const size_t start = pos;
		do
			pos += len;
		while (pos < flat.size() && (len = word_char_at(flat, pos, unspaced)) != 0);
		if (unspaced)
			add_unspaced_run(flat.substr(start, pos - start), words);
		else if (pos - start <= MaxTermBytes)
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

// The stem term of word, whose stem is stemmed: none when it is the word.
static std::string
term_of_stem(std::string_view prefix, std::string_view word, std::string_view stemmed)
{
	if (stemmed == word)
		return {};
	std::string term{PrefixStem};
	term.append(prefix).append(stemmed);
	return term;
}

std::string
Vek::Search::stem_term(const Xapian::Stem& stem, std::string_view prefix, std::string_view word)
{
	return term_of_stem(prefix, word, stem(std::string{word}));
}

// Words whose stems a thread keeps: tens of thousands cover the vocabulary
// of a mailbox's common words, at a few megabytes.
static constexpr size_t MaxCachedStems = 1 << 16;

std::string
Vek::Search::cached_stem_term(const std::string& language, std::string_view prefix,
                              std::string_view word)
{
	if (language == NoStems)
		return {};
	// This thread's stemmer, and each word's stem in its language, or ""
	// when it is its own; a run in another language starts afresh.
	thread_local std::string held_language;
	thread_local Xapian::Stem stemmer;
	thread_local std::unordered_map<std::string, std::string> stems;
	if (language != held_language) {
		stemmer = Xapian::Stem{language};
		held_language = language;
		stems.clear();
	}
	std::string key{word};
	auto found = stems.find(key);
	if (found == stems.end()) {
		if (stems.size() == MaxCachedStems)
			stems.clear();
		std::string stemmed = stemmer(key);
		if (stemmed == key)
			stemmed.clear();
		found = stems.emplace(std::move(key), std::move(stemmed)).first;
	}
	return found->second.empty() ? std::string{} : term_of_stem(prefix, "", found->second);
}

std::string
Vek::Search::default_stem_term(std::string_view prefix, std::string_view word)
{
	return cached_stem_term(DefaultStemLanguage, prefix, word);
}

const Xapian::Stem&
Vek::Search::default_stemmer()
{
	thread_local const Xapian::Stem stem{DefaultStemLanguage};
	return stem;
}
