// utf8_flatten for a word that the parser holds as a view. Not installed.
//
// A word of plain ASCII, as most are, is copied and lowered in one pass,
// into the one string returned: without the NUL-terminated copy that
// utf8_flatten reads, nor the string that it builds and returns. Any other
// word goes to utf8_flatten, its plain reference, which
// test-vek-word-flatten holds it to. Inline, so that the parser's leaf
// building takes it in whole.
#ifndef VEK_WORD_FLATTEN_HH__
#define VEK_WORD_FLATTEN_HH__

#include <string>
#include <string_view>

#include "vek-utils.hh"

namespace Vek {

inline std::string
flatten_word(std::string_view word)
{
	std::string flat{word};
	for (char& c : flat) {
		// utf8_flatten stops at a NUL, and does more than lower a byte
		// beyond ASCII.
		if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) {
			flat.assign(word); // its start may be lowered already
			return utf8_flatten(flat);
		}
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	}
	return flat;
}

} // namespace Vek

#endif /* VEK_WORD_FLATTEN_HH__ */
