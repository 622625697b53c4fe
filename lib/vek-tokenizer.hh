// The tokenizer: cuts a query into words, the operator words and, or, xor
// and not (in any case), and parentheses, honouring double quotes and
// backslash escapes. It never fails.
#ifndef VEK_TOKENIZER_HH__
#define VEK_TOKENIZER_HH__

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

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

} // namespace Vek

#endif /* VEK_TOKENIZER_HH__ */
