// tokenize: positions grow with every token and stay within the cleaned
// text, the last word is a value, parentheses and operator words are what
// they say; and TokenReader, which the parser reads with, gives the same
// tokens.
#include "fuzz-checks.hh"
#include "vek-tokenizer.hh"
#include "vek-utils.hh"

using namespace Vek;

static bool
is_operator(Token::Type type)
{
	return type == Token::Type::And || type == Token::Type::Or ||
	       type == Token::Type::Xor || type == Token::Type::Not;
}

// An operator token's text is its word in some case.
static bool
spells(const Token& token)
{
	static const struct {
		Token::Type type;
		const char* word;
	} words[] = {
		{Token::Type::And, "and"},
		{Token::Type::Or, "or"},
		{Token::Type::Xor, "xor"},
		{Token::Type::Not, "not"},
	};
	for (const auto& w : words)
		if (token.type == w.type)
			return g_ascii_strcasecmp(token.str.c_str(), w.word) == 0;
	return false;
}

static void
check_token(const Token& token)
{
	using Fuzz::check;
	switch (token.type) {
	case Token::Type::Data:
		break;
	case Token::Type::Open:
		check(token.str == "(", "an open token is '('");
		break;
	case Token::Type::Close:
		check(token.str == ")", "a close token is ')'");
		break;
	default:
		check(is_operator(token.type) && spells(token),
		      "an operator token spells its word; no empty tokens");
	}
}

static void
check_same_as_reader(const std::string& query, const Tokens& tokens)
{
	TokenReader reader{query};
	for (const auto& token : tokens) {
		Fuzz::check(!reader.empty(), "TokenReader gives as many tokens as tokenize");
		const auto& front = reader.front();
		Fuzz::check(front.pos == token.pos && front.type == token.type &&
		                front.str == token.str,
		            "TokenReader gives the tokens of tokenize");
		reader.pop_front();
	}
	Fuzz::check(reader.empty(), "TokenReader gives no more tokens than tokenize");
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto query{Fuzz::as_string(data, size)};
	const auto tokens{tokenize(query)};
	const auto clean_length{utf8_clean(query).size()};

	size_t last_pos{0};
	for (const auto& token : tokens) {
		check_token(token);
		Fuzz::check(token.pos > last_pos, "token positions grow");
		last_pos = token.pos;
	}
	Fuzz::check(last_pos <= clean_length, "tokens end within the cleaned text");
	Fuzz::check(tokens.empty() || !is_operator(tokens.back().type),
	            "the last word is a value, even an operator word");
	Fuzz::check(tokens.empty() == (clean_length == 0), "only an empty text has no tokens");
	check_same_as_reader(query, tokens);
	return 0;
}
