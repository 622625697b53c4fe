// quote: the text between double quotes, each double quote and backslash
// after a backslash, every other byte as it is; so reading the escapes back
// gives the text again.
#include "fuzz-checks.hh"
#include "vek-utils.hh"

using namespace Vek;

// The text that quoted stands for; checks that every escape and the closing
// quote are where they belong.
static std::string
unquoted(const std::string& quoted)
{
	using Fuzz::check;
	check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
	      "quote puts the text between double quotes");
	std::string text;
	const auto end = quoted.size() - 1;
	for (size_t i = 1; i != end; ++i) {
		char c = quoted[i];
		check(c != '"', "no double quote inside stands alone");
		if (c == '\\') {
			++i;
			check(i != end && (quoted[i] == '"' || quoted[i] == '\\'),
			      "a backslash escapes a double quote or a backslash");
			c = quoted[i];
		}
		text += c;
	}
	return text;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto text{Fuzz::as_string(data, size)};
	Fuzz::check(unquoted(quote(text)) == text, "quote keeps every byte");
	return 0;
}
