// The tokenizer: cuts a query into words, the operator words and, or, xor
// and not (in any case), and parentheses, honouring double quotes and
// backslash escapes. It never fails.
#ifndef VEK_TOKENIZER_HH__
#define VEK_TOKENIZER_HH__

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace Vek {

struct Token {
	enum struct Type : int32_t { // ORDER Token::Type
		Data = 0,
		Open = 1,
		Close = 2,
		Not = 3,
		And = 4,
		Or = 5,
		Xor = 6,
		Empty = 7, // never made by the tokenizer
	};

	Token(size_t p, Type t, const std::string& s) : pos{p}, type{t}, str{s} {}

	// The type's name as vek-query --tokens writes it: "Data", "Open" and
	// so on; "<invalid>" for a value outside the enumeration.
	static const char* type_name(Type t)
	{
		switch (t) { // ORDER Token::Type
		case Type::Data: return "Data";
		case Type::Open: return "Open";
		case Type::Close: return "Close";
		case Type::Not: return "Not";
		case Type::And: return "And";
		case Type::Or: return "Or";
		case Type::Xor: return "Xor";
		case Type::Empty: return "Empty";
		}
		return "<invalid>";
	}

	bool operator==(const Token& rhs) const
	{
		return pos == rhs.pos && type == rhs.type && str == rhs.str;
	}

	size_t pos;            // just past the token's last byte in the cleaned text
	Type type;
	const std::string str; // quotes and escapes removed; operators as typed
};

using Tokens = std::deque<Token>;

// The tokens of the cleaned query (see utf8_clean), in order; positions are
// byte offsets in the cleaned text. The last word is always a Data token,
// even when it reads as an operator word.
Tokens tokenize(const std::string& s);

// The tokens of tokenize, read one at a time: only the front token exists,
// so a long query costs no more memory than its cleaned text. The front
// token's str is valid until the next pop_front. The reader may view s
// itself, which must outlive it.
class TokenReader {
public:
	struct Front {
		size_t pos;
		Token::Type type;
		std::string_view str;
	};

	// Inline, so that the members are set up in the caller's frame and the
	// first token is read by a call that needs no frame of its own.
	explicit TokenReader(const std::string& s) : typed_{&s}, clean_{s} { start(); }
	TokenReader(const TokenReader&) = delete; // it may view its own copy
	TokenReader& operator=(const TokenReader&) = delete;

	bool empty() const { return at_end_; }
	const Front& front() const { return front_; } // only when not empty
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
	std::string owned_;      // the cleaned text, when it differs from s
	std::string_view clean_; // s or owned_
	size_t next_{0};         // the running position in clean_
	std::string value_; // the front word's text, reused from word to word
	Front front_{};
	uint8_t unsure_{0}; // the byte class to stop at while unsettled, else 0
	bool at_end_{false};
};

} // namespace Vek

#endif /* VEK_TOKENIZER_HH__ */
