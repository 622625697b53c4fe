// A single pass over the cleaned text, by index: a token's text is the only
// string that is built.
#include "vek-tokenizer.hh"

#include <string_view>

#include "utils/vek-utils.hh"

using namespace Vek;

static bool
is_separator(char c)
{
	// isblank without its locale: space and horizontal tab.
	return c == ' ' || c == '\t' || c == '(' || c == ')';
}

static Token
op_or_value(size_t pos, const std::string& val)
{
	// Only ASCII letters can spell an operator word, so ASCII lowering is
	// all that matters here.
	std::string lower{val};
	for (auto& kar : lower)
		kar = g_ascii_tolower(kar);

	static const struct {
		const char* word;
		Token::Type type;
	} operators[] = {
		{"and", Token::Type::And},
		{"or", Token::Type::Or},
		{"xor", Token::Type::Xor},
		{"not", Token::Type::Not},
	};
	for (const auto& op : operators)
		if (lower == op.word)
			return Token{pos, op.type, val};

	return Token{pos, Token::Type::Data, val};
}

// Puts the byte just taken back: the text is never modified, so giving it
// back is stepping back.
static void
unread_char(size_t& pos)
{
	--pos;
}

// The next token of food, starting at pos; pos ends up just past it.
static Token
eat_token(std::string_view food, size_t& pos)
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
				return Token{pos, Token::Type::Data, value};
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
				return Token{pos, Token::Type::Open, "("};
			if (kar == ')')
				return Token{pos, Token::Type::Close, ")"};
			continue; // a blank between tokens
		}

		value += kar;
		escaped = false;
	}

	// The last word is never taken as an operator.
	return Token{pos, Token::Type::Data, value};
}

Tokens
Vek::tokenize(const std::string& s)
{
	Tokens tokens;
	const auto clean{utf8_clean(s)};
	if (clean.empty())
		return tokens;

	size_t pos{0};
	while (pos < clean.size())
		tokens.emplace_back(eat_token(clean, pos));

	return tokens;
}
