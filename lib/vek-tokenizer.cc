// The tokenizer as defined, byte by byte over the cleaned text: the plain
// reference that the parser's token reader (vek-token-reader.cc) is held
// to. It is what vek-query --tokens shows.
#include "vek-tokenizer.hh"

#include <cctype>
#include <string>

#include "utils/vek-utils.hh"

using namespace Vek;

// A blank as isblank counts it in the C locale, or a parenthesis.
static bool
is_separator(char c)
{
	return c == ' ' || c == '\t' || c == '(' || c == ')';
}

// A token at pos: an operator for an operator word in any case, else Data;
// its text is val as typed.
static Token
op_or_value(size_t pos, const std::string& val)
{
	std::string lower{val};
	for (char& c : lower)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	if (lower == "and")
		return {pos, Token::Type::And, val};
	if (lower == "or")
		return {pos, Token::Type::Or, val};
	if (lower == "xor")
		return {pos, Token::Type::Xor, val};
	if (lower == "not")
		return {pos, Token::Type::Not, val};
	return {pos, Token::Type::Data, val};
}

// Puts the byte just taken back: the text is never modified, so giving it
// back is stepping back.
static void
unread_char(size_t& pos)
{
	--pos;
}

// The next token of food from pos on; pos ends up just past it.
static Token
eat_token(const std::string& food, size_t& pos)
{
	bool quoted{false}, escaped{false};
	std::string value;

	while (pos < food.size()) {
		const char kar = food[pos++];

		if (kar == '\\') {
			escaped = !escaped;
			if (escaped)
				continue;
		}

		if (kar == '"') {
			if (!escaped && quoted)
				return {pos, Token::Type::Data, value};
			// A quote after a backslash also (re)starts quoting; the
			// escape stays in force until a byte is appended.
			quoted = true;
			continue;
		}

		if (!quoted && !escaped && is_separator(kar)) {
			if (!value.empty()) {
				unread_char(pos);
				return op_or_value(pos, value);
			}
			if (kar == '(')
				return {pos, Token::Type::Open, "("};
			if (kar == ')')
				return {pos, Token::Type::Close, ")"};
			continue; // a blank between tokens
		}

		value += kar;
		escaped = false;
	}

	// The last word is never taken as an operator.
	return {pos, Token::Type::Data, value};
}

Tokens
Vek::tokenize(const std::string& s)
{
	Tokens tokens;
	if (s.empty())
		return tokens;
	const auto food{utf8_clean(s)};
	for (size_t pos = 0; pos < food.size();)
		tokens.push_back(eat_token(food, pos));
	return tokens;
}
