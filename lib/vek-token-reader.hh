// The parser's token reader: the tokens of tokenize, read one at a time and
// by short paths. tokenize is its plain reference; the tokenizer's tests
// and fuzz-tokenize hold the reader to it. Not installed.
#ifndef VEK_TOKEN_READER_HH__
#define VEK_TOKEN_READER_HH__

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vek-tokenizer.hh"

namespace Vek {

// Only the front token exists, so a long query costs no more memory than
// its cleaned text. The front token's str is valid until the next
// pop_front. The reader may view s itself, which must outlive it. Hidden,
// so that libvek.so, which exports the namespace Vek, keeps it inside.
class [[gnu::visibility("hidden")]] TokenReader
{
public:
	struct Front {
		size_t pos;
		Token::Type type;
		std::string_view str;
	};

	// Inline, so that the members are set up in the caller's frame and the
	// first token is read by a call that needs no frame of its own.
	explicit TokenReader(const std::string& s) : typed_{&s}, clean_{s}
	{
		start();
	}
	TokenReader(const TokenReader&) = delete; // it may view its own copy
	TokenReader& operator=(const TokenReader&) = delete;

	bool empty() const
	{
		return at_end_;
	}
	const Front& front() const
	{
		return front_;
	} // only when not empty
	void pop_front();

private:
	// Reads the first token: of the text as typed when its first byte shows
	// that cleaning keeps its start, else of the settled text.
	void start();
	// Settles whether the text needs cleaning, and cleans it if so.
	void settle();
	// pop_front for the tokens that its short path does not take.
	void pop_slowly();

	const std::string* typed_; // s
	std::string owned_;        // the cleaned text, when it differs from s
	std::string_view clean_;   // s or owned_
	size_t next_{0};           // the running position in clean_
	std::string value_;        // the front word's text, reused from word to word
	Front front_{};
	uint8_t unsure_{0}; // the byte class to stop at while unsettled, else 0
	bool at_end_{false};
};

} // namespace Vek

#endif /* VEK_TOKEN_READER_HH__ */
