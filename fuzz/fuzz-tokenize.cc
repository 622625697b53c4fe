// tokenize against an oracle: the tokenizer's definition followed byte by
// byte on the cleaned text, plainly and slowly, sharing no code with the
// tokenizer (which reads by runs, views words in place and switches on
// word keys). Besides the oracle's tokens: positions grow and stay within
// the cleaned text, and the last word is a value.
#include <cctype>
#include <vector>

#include "fuzz-checks.hh"
#include "vek-tokenizer.hh"
#include "vek-utils.hh"

using namespace Vek;

namespace {

struct OracleToken {
	size_t pos;
	Token::Type type;
	std::string str;
};

// isblank in the C locale, and the parentheses.
bool
separates(char kar)
{
	return kar == ' ' || kar == '\t' || kar == '(' || kar == ')';
}

// An operator type for an operator word in any case, else Data.
Token::Type
type_of_word(const std::string& word)
{
	std::string lower;
	for (const char kar : word)
		lower += static_cast<char>(tolower(static_cast<unsigned char>(kar)));
	if (lower == "and")
		return Token::Type::And;
	if (lower == "or")
		return Token::Type::Or;
	if (lower == "xor")
		return Token::Type::Xor;
	if (lower == "not")
		return Token::Type::Not;
	return Token::Type::Data;
}

// The next token of food from pos on, one byte at a time; pos ends just
// past it.
OracleToken
next_token(const std::string& food, size_t& pos)
{
	bool quoted{false}, escaped{false};
	std::string value;
	while (pos < food.size()) {
		const char kar = food[pos++];
		if (kar == '\\') {
			escaped = !escaped;
			if (escaped)
				continue; // the backslash is dropped
		}
		if (kar == '"') {
			if (!escaped && quoted)
				return {pos, Token::Type::Data, value};
			quoted = true; // escaped stays as it is
			continue;
		}
		if (!quoted && !escaped && separates(kar)) {
			if (!value.empty()) {
				--pos; // the separator is put back
				return {pos, type_of_word(value), value};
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
	return {pos, Token::Type::Data, value}; // the last word is never an operator
}

std::vector<OracleToken>
oracle_tokens(const std::string& query)
{
	const auto food{utf8_clean(query)};
	std::vector<OracleToken> tokens;
	for (size_t pos = 0; pos < food.size();)
		tokens.push_back(next_token(food, pos));
	return tokens;
}

bool
is_operator(Token::Type type)
{
	return type == Token::Type::And || type == Token::Type::Or || type == Token::Type::Xor ||
	       type == Token::Type::Not;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using Fuzz::check;
	const auto query{Fuzz::as_string(data, size)};
	const auto tokens{tokenize(query)};
	const auto expected{oracle_tokens(query)};

	check(tokens.size() == expected.size(), "tokenize gives as many tokens as the oracle");
	for (size_t i = 0; i != tokens.size(); ++i)
		check(tokens[i].pos == expected[i].pos && tokens[i].type == expected[i].type &&
		              tokens[i].str == expected[i].str,
		      "tokenize gives the oracle's tokens");

	const auto clean_length{utf8_clean(query).size()};
	size_t last_pos{0};
	for (const auto& token : tokens) {
		check(token.pos > last_pos, "token positions grow");
		last_pos = token.pos;
	}
	check(last_pos <= clean_length, "tokens end within the cleaned text");
	check(tokens.empty() || !is_operator(tokens.back().type),
	      "the last word is a value, even an operator word");
	return 0;
}
