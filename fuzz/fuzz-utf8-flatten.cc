// utf8_flatten: ASCII text is lowered and nothing else; other valid UTF-8
// gives valid UTF-8 without ASCII capitals; invalid UTF-8 gives nothing;
// the string form is the text form of its bytes up to the first NUL.
#include "fuzz-checks.hh"
#include "vek-utils.hh"

using namespace Vek;

static bool
has_ascii_capital(const std::string& text)
{
	for (const char c : text)
		if (g_ascii_isupper(c))
			return true;
	return false;
}

static std::string
ascii_lowered(const char* text)
{
	char* lowered = g_ascii_strdown(text, -1);
	std::string result{lowered};
	g_free(lowered);
	return result;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto input{Fuzz::as_string(data, size)};
	const char* text = input.c_str(); // up to the first NUL
	const auto flat{utf8_flatten(input)};

	Fuzz::check(flat == utf8_flatten(text), "both forms of utf8_flatten agree");
	Fuzz::check(flat.find('\0') == std::string::npos, "flattening ends at the first NUL");
	if (g_str_is_ascii(text))
		Fuzz::check(flat == ascii_lowered(text), "ASCII text is only lowered");
	else if (!g_utf8_validate(text, -1, nullptr))
		Fuzz::check(flat.empty(), "invalid UTF-8 flattens to nothing");
	else
		Fuzz::check(g_utf8_validate(flat.data(), flat.size(), nullptr) &&
		                !has_ascii_capital(flat),
		            "valid UTF-8 flattens to valid, lowered UTF-8");
	return 0;
}
