// The tokenizer: positions, types and texts of the tokens of a query, from
// tokenize and from the parser's token reader, which must agree.
#include <string>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-token-reader.hh"
#include "vek-tokenizer.hh"

using namespace Vek;

using T = Token::Type;

struct TokenRow {
	size_t pos;
	T type;
	const char* str;
};

struct TokenizeCase {
	const char* name;
	std::string query;
	std::vector<TokenRow> tokens;
};

static const TokenizeCase tokenize_cases[] = {
	{"words-and-operator", "foo and bar",
	 {{3, T::Data, "foo"}, {7, T::And, "and"}, {11, T::Data, "bar"}}},
	{"many-blanks", "foo       or         bar",
	 {{3, T::Data, "foo"}, {12, T::Or, "or"}, {24, T::Data, "bar"}}},
	{"groups", "(a or b) and c",
	 {{1, T::Open, "("}, {2, T::Data, "a"}, {5, T::Or, "or"}, {7, T::Data, "b"},
	  {8, T::Close, ")"}, {12, T::And, "and"}, {14, T::Data, "c"}}},
	// The last word is never an operator.
	{"last-word-operator", "a and", {{1, T::Data, "a"}, {5, T::Data, "and"}}},
	{"first-word-operator", "and a", {{3, T::And, "and"}, {5, T::Data, "a"}}},
	{"operator-case-kept", "Or x", {{2, T::Or, "Or"}, {4, T::Data, "x"}}},
	{"operators-any-case", "AND xOR NoT Or z",
	 {{3, T::And, "AND"}, {7, T::Xor, "xOR"}, {11, T::Not, "NoT"},
	  {14, T::Or, "Or"}, {16, T::Data, "z"}}},
	{"not-operators", "andx nor", {{4, T::Data, "andx"}, {8, T::Data, "nor"}}},
	// Bytes next to the operator words' letters, one bit away from them.
	{"operator-lookalikes", "@nd AN[ ^r X0R n0t a",
	 {{3, T::Data, "@nd"}, {7, T::Data, "AN["}, {10, T::Data, "^r"},
	  {14, T::Data, "X0R"}, {18, T::Data, "n0t"}, {20, T::Data, "a"}}},
	{"field-value-range", "range:a..b", {{10, T::Data, "range:a..b"}}},
	{"parens-next-to-words", "a(b)",
	 {{1, T::Data, "a"}, {2, T::Open, "("}, {3, T::Data, "b"}, {4, T::Close, ")"}}},
	{"quoted-blank", "\"a b\" c", {{5, T::Data, "a b"}, {7, T::Data, "c"}}},
	{"quoted-parens", "\"(x)\"", {{5, T::Data, "(x)"}}},
	{"quoted-operator", "\"and\" b", {{5, T::Data, "and"}, {7, T::Data, "b"}}},
	{"quote-mid-word", "a\"b c\"d", {{6, T::Data, "ab c"}, {7, T::Data, "d"}}},
	{"escaped-blank", "a\\ b", {{4, T::Data, "a b"}}},
	{"escaped-paren", "a\\(b", {{4, T::Data, "a(b"}}},
	{"escaped-backslash", "a\\\\b", {{4, T::Data, "a\\b"}}},
	{"escaped-quote-starts-quoting", "\\\"a b", {{5, T::Data, "a b"}}},
	{"escape-outlives-quote", "\"a\\\"\"b", {{6, T::Data, "ab"}}},
	{"escaped-backslash-closes", "\\\"\\\"", {{4, T::Data, "\\"}}},
	{"trailing-backslash", "a \\", {{1, T::Data, "a"}, {3, T::Data, ""}}},
	{"unterminated-quote", "a \"", {{1, T::Data, "a"}, {3, T::Data, ""}}},
	{"unterminated-quote-rest", "\"a (b", {{5, T::Data, "a (b"}}},
	{"tabs-trimmed", "\tfoo\t", {{3, T::Data, "foo"}}},
	{"leading-blanks", "   a b", {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	{"leading-blanks-and-control", " \x01" "a b", {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	{"leading-blanks-c1-control", " \xc2\x85" "a b", {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	{"leading-blanks-nbsp", " \xc2\xa0" "a", {{3, T::Data, "\xc2\xa0" "a"}}},
	{"blanks-at-both-ends", "  a or  ", {{1, T::Data, "a"}, {4, T::Data, "or"}}},
	{"blanks-at-ends-and-control", "  a\x01" "b ", {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	{"control-separates", "x\x01y", {{1, T::Data, "x"}, {3, T::Data, "y"}}},
	{"bytes-not-characters", "Mötør x", {{7, T::Data, "Mötør"}, {9, T::Data, "x"}}},
	{"nbsp-is-no-blank", "a\u00a0b", {{4, T::Data, "a\u00a0b"}}},
	{"empty", "", {}},
	{"blanks-only", "    ", {}},
	{"controls-only", "\n\r\t", {}},
	{"nul-ends-the-text", std::string{"a\0b", 3}, {{1, T::Data, "a"}}},
	// Bytes that cleaning changes, met after tokens were read: the tokens
	// stand, and the rest is read as cleaned.
	{"control-after-tokens", "a or b\x01" "c",
	 {{1, T::Data, "a"}, {4, T::Or, "or"}, {6, T::Data, "b"}, {8, T::Data, "c"}}},
	{"tab-in-quotes-after-tokens", "x \"a\tb\"", {{1, T::Data, "x"}, {7, T::Data, "a b"}}},
	{"c1-control-after-tokens", "a \xc2\x85" "b", {{1, T::Data, "a"}, {4, T::Data, "b"}}},
	{"nbsp-after-tokens", "a \xc2\xa0" "b", {{1, T::Data, "a"}, {5, T::Data, "\xc2\xa0" "b"}}},
	{"nul-after-tokens", std::string{"a b\0c", 5}, {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	// A control at the end, or a NUL after blanks, makes the word before
	// it the last one.
	{"control-at-end", "x and\x01", {{1, T::Data, "x"}, {5, T::Data, "and"}}},
	{"nul-after-operator", std::string{"a and \0x", 8}, {{1, T::Data, "a"}, {5, T::Data, "and"}}},
	// Blanks at the end, met only by the last tokens: trimmed before the
	// words that reach them are taken, escaped or quoted ones too.
	{"operator-before-end-blank", "a or ", {{1, T::Data, "a"}, {4, T::Data, "or"}}},
	{"operator-before-end-tab", "a or \t", {{1, T::Data, "a"}, {4, T::Data, "or"}}},
	{"word-before-end-blanks", "a b  ", {{1, T::Data, "a"}, {3, T::Data, "b"}}},
	{"paren-before-end-blank", "(a) ",
	 {{1, T::Open, "("}, {2, T::Data, "a"}, {3, T::Close, ")"}}},
	{"escaped-end-blank", "a\\  ", {{2, T::Data, "a"}}},
	{"quoted-end-blank", "x \"a ", {{1, T::Data, "x"}, {4, T::Data, "a"}}},
	{"quoted-words-end-blank", "\"a b ", {{4, T::Data, "a b"}}},
	// A control between an operator and the next word is no end.
	{"operator-before-tab-word", "a and \tb",
	 {{1, T::Data, "a"}, {5, T::And, "and"}, {8, T::Data, "b"}}},
};

// The tokens of query as the parser reads them.
static Tokens
read_tokens(const std::string& query)
{
	Tokens tokens;
	for (TokenReader reader{query}; !reader.empty(); reader.pop_front()) {
		const auto& front = reader.front();
		tokens.emplace_back(front.pos, front.type, std::string{front.str});
	}
	return tokens;
}

static void
assert_tokens(const Tokens& tokens, const std::vector<TokenRow>& expected)
{
	g_assert_cmpuint(tokens.size(), ==, expected.size());
	for (size_t i = 0; i != tokens.size(); ++i) {
		const auto& want = expected[i];
		g_assert_cmpuint(tokens[i].pos, ==, want.pos);
		g_assert_cmpint(static_cast<int>(tokens[i].type), ==,
		                static_cast<int>(want.type));
		g_assert_cmpstr(tokens[i].str.c_str(), ==, want.str);
	}
}

static void
test_tokenize(gconstpointer data)
{
	const auto& tcase = *static_cast<const TokenizeCase*>(data);
	assert_tokens(tokenize(tcase.query), tcase.tokens);
	assert_tokens(read_tokens(tcase.query), tcase.tokens);
}

// The reader's short paths against tokenize: every text made of up to
// MaxPieces of these pieces, which are what those paths decide on (words
// that are and are not operators, separators, quotes, escapes, a NUL, and
// the bytes that cleaning changes or keeps), gives the same tokens.
static void
test_reader_as_tokenize()
{
	static const std::string pieces[] = {
		"a",        "OR",       "and", " ",  "(",
		")",        "\"",       "\\",  "\t", std::string{"\0", 1},
		"\xc2\x85", "\xc2\xa0",
	};
	// Five pieces put every piece on either side of every pair of others.
	static constexpr size_t MaxPieces = 5;

	std::vector<size_t> at; // the pieces of the text, as indexes
	for (;;) {
		std::string text;
		for (const size_t i : at)
			text += pieces[i];
		if (read_tokens(text) != tokenize(text)) {
			std::string pieces_shown;
			for (const size_t i : at)
				pieces_shown += " " + std::to_string(i);
			g_test_message("pieces:%s", pieces_shown.c_str());
			g_test_fail();
			return;
		}
		// The next list of pieces, counting in base G_N_ELEMENTS(pieces).
		size_t k{0};
		while (k != at.size() && ++at[k] == G_N_ELEMENTS(pieces))
			at[k++] = 0;
		if (k == at.size()) {
			if (at.size() == MaxPieces)
				break;
			at.push_back(0);
		}
	}
}

// However the bytes look, positions grow and stay within the text.
static void
test_invalid_utf8()
{
	const std::string queries[] = {
		"\xff", "a\xc3", "\xe2\x82", "(\xf0\x9f\x98", "\xc0\x80 x", "\xed\xa0\x80",
		"\xc2\x85y", // U+0085 is a control character
	};
	for (const auto& query : queries) {
		size_t last{0};
		for (const auto& token : tokenize(query)) {
			g_assert_cmpuint(token.pos, >, last);
			g_assert_cmpuint(token.pos, <=, query.size());
			last = token.pos;
		}
	}
	const auto tokens{tokenize("\xc2\x85y")};
	g_assert_cmpuint(tokens.size(), ==, 1);
	g_assert_cmpstr(tokens.front().str.c_str(), ==, "y");
}

static void
test_token_equality()
{
	g_assert_true(Token(1, T::Data, "a") == Token(1, T::Data, "a"));
	g_assert_false(Token(1, T::Data, "a") == Token(2, T::Data, "a"));
	g_assert_false(Token(1, T::Data, "a") == Token(1, T::Or, "a"));
	g_assert_false(Token(1, T::Data, "a") == Token(1, T::Data, "b"));
}

// The names vek-query --tokens writes, one per type; a value outside the
// enumeration is named, not refused.
static void
test_type_names()
{
	static const struct {
		T type;
		const char* name;
	} names[] = {
		{T::Data, "Data"}, {T::Open, "Open"}, {T::Close, "Close"}, {T::Not, "Not"},
		{T::And, "And"},   {T::Or, "Or"},     {T::Xor, "Xor"},     {T::Empty, "Empty"},
	};
	for (const auto& n : names)
		g_assert_cmpstr(Token::type_name(n.type), ==, n.name);
	g_assert_cmpstr(Token::type_name(static_cast<T>(42)), ==, "<invalid>");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/tokenizer/tokenize", tokenize_cases, test_tokenize);
	g_test_add_func("/tokenizer/reader-as-tokenize", test_reader_as_tokenize);
	g_test_add_func("/tokenizer/invalid-utf8", test_invalid_utf8);
	g_test_add_func("/tokenizer/token-equality", test_token_equality);
	g_test_add_func("/tokenizer/type-names", test_type_names);

	return g_test_run();
}
