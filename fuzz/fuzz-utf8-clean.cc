// utf8_clean: no blank at either end, utf8_is_clean true exactly when the
// text comes back unchanged, and for valid UTF-8 a result that is
// valid UTF-8 without control characters, no longer than the text, and
// that cleaning again leaves as it is.
#include "fuzz-checks.hh"
#include "vek-utils.hh"

using namespace Vek;

static bool
has_control_character(const std::string& text)
{
	for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
		if (g_unichar_iscntrl(g_utf8_get_char(p)))
			return true;
	return false;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto dirty{Fuzz::as_string(data, size)};
	const auto clean{utf8_clean(dirty)};

	Fuzz::check(clean.empty() || (clean.front() != ' ' && clean.back() != ' '),
	            "no blank at either end");
	Fuzz::check(clean.find('\0') == std::string::npos, "the text ends at its first NUL");
	Fuzz::check(utf8_is_clean(dirty) == (clean == dirty),
	            "utf8_is_clean tells whether cleaning changes the text");

	// Invalid bytes may be passed on or replaced; only valid text has a
	// result to predict.
	if (!g_utf8_validate(dirty.c_str(), -1, nullptr))
		return 0;
	Fuzz::check(g_utf8_validate(clean.data(), clean.size(), nullptr), "valid text stays valid");
	Fuzz::check(!has_control_character(clean), "no control characters are left");
	Fuzz::check(clean.size() <= dirty.size(), "cleaning never lengthens valid text");
	Fuzz::check(utf8_clean(clean) == clean, "cleaned text stays as it is");
	return 0;
}
