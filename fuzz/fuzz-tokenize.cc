// The parser's token reader against tokenize, its plain reference, which
// follows the tokenizer's definition byte by byte on the cleaned text
// (the reader reads by runs, reads a clean text as typed, views words in
// place and switches on word keys). Besides the reference's tokens:
// positions grow and stay within the cleaned text, and the last word is a
// value.
#include "fuzz-checks.hh"
#include "vek-token-reader.hh"
#include "vek-tokenizer.hh"
#include "vek-utils.hh"

using namespace Vek;

namespace {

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

	size_t read{0};
	for (TokenReader reader{query}; !reader.empty(); reader.pop_front(), ++read) {
		const auto& front = reader.front();
		check(read < tokens.size() && front.pos == tokens[read].pos &&
		              front.type == tokens[read].type && front.str == tokens[read].str,
		      "the token reader gives tokenize's tokens");
	}
	check(read == tokens.size(), "the token reader gives as many tokens as tokenize");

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
