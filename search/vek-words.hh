// How text is cut into the words that the index holds and that a query looks
// for. Both sides cut the same way, so that what a query folds is what the
// index holds.
#ifndef VEK_WORDS_HH__
#define VEK_WORDS_HH__

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

namespace Vek::Search {

// The words of text, which is already flattened (utf8_flatten): the longest
// runs of letters, digits and marks (Unicode's classes), in order; a word
// longer than MaxTermBytes is left out. cut_words("re: hello-world 42") is
// {"re", "hello", "world", "42"}. Scripts written without blanks are cut
// further: Chinese and Japanese into each pair of neighbouring characters
// ("预算问题" is {"预算", "算问", "问题"}; one character alone is itself),
// Thai, Lao, Khmer and Burmese into words by ICU's dictionaries
// ("สวัสดีครับ" is {"สวัสดี", "ครับ"}).
std::vector<std::string_view> cut_words(std::string_view flat);

// Calls add with each character of word when it is a pair of Chinese or
// Japanese characters (cut_words), so that a search for one character
// finds it: the index holds them beside the pair.
void for_each_pair_char(std::string_view word, const std::function<void(std::string_view)>& add);

// Whether text is one character of the scripts cut into pairs.
bool is_pair_char(std::string_view text);

// The words of raw UTF-8 text: flattened first, then cut. Invalid UTF-8
// gives no words.
std::vector<std::string> words_of(std::string_view text);

// The language of the stems of a new index (vek index --stem), and of an
// index that does not name its own; vek find looks for the stems of the
// language that the index holds.
inline constexpr const char* DefaultStemLanguage = "english";
// The stem language of an index of words alone, and of a search for the
// words as typed.
inline constexpr const char* NoStems = "none";

// The stem term of a word of a stemmed field (subject, body): PrefixStem,
// the field's prefix and stem(word), when the stem is not the word itself;
// else empty, since the word's own term stands for its stem then (so a
// search for a stem looks for both terms). stem_term(english, "B",
// "patches") is "ZBpatch"; of "patch", "". Half of the words of mail are
// their own stems: their terms would double Xapian's work for nothing.
std::string stem_term(const Xapian::Stem& stem, std::string_view prefix, std::string_view word);

// A stemmer of DefaultStemLanguage for this thread: Xapian's stemmers keep
// state and may not be shared between threads.
const Xapian::Stem& default_stemmer();

// stem_term with a stemmer of language (one that Xapian stems; NoStems gives
// no stems), through this thread's cache of recent words: the words of mail
// repeat, and stemming each anew was about a third of the time of indexing.
std::string cached_stem_term(const std::string& language, std::string_view prefix,
                             std::string_view word);

// cached_stem_term in DefaultStemLanguage.
std::string default_stem_term(std::string_view prefix, std::string_view word);

} // namespace Vek::Search

#endif /* VEK_WORDS_HH__ */
