// html_to_text: valid UTF-8 gives valid UTF-8; no markup is left, so every
// '<' of the text is a '<' of the HTML that opens no markup or a decoded
// reference to one; the text is never longer than the HTML; HTML without
// '<' and '&' is its own text.
#include <string_view>

#include <glib.h>

#include "fuzz-checks.hh"
#include "vek-html.hh"

using namespace Vek::Search;

// The code point that '<' has, in a numeric reference.
static constexpr gunichar LessThan = '<';

// Whether the '<' at pos stands in the text: followed by nothing or by a
// character that starts no tag, comment or declaration.
static bool
is_lone_less_than(std::string_view html, size_t pos)
{
	if (pos + 1 == html.size())
		return true;
	const char c = html[pos + 1];
	return !g_ascii_isalpha(c) && c != '/' && c != '!' && c != '?';
}

// Whether a reference to '<' starts at pos ('&'): "&lt;", or "&#" with
// decimal or hexadecimal digits of 60 and ';', leading zeros allowed.
// Counts more than the converter decodes, never fewer.
static bool
is_less_than_reference(std::string_view html, size_t pos)
{
	const auto rest = html.substr(pos);
	if (rest.substr(0, 4) == "&lt;")
		return true;
	if (rest.substr(0, 2) != "&#")
		return false;
	size_t i = 2;
	const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
	i += hex;
	gunichar code = 0;
	const size_t first = i;
	for (; i < rest.size(); ++i) {
		const int d = hex ? g_ascii_xdigit_value(rest[i]) : g_ascii_digit_value(rest[i]);
		if (d < 0)
			break;
		code = code * (hex ? 16 : 10) + static_cast<gunichar>(d);
		if (code > LessThan)
			return false;
	}
	return i > first && i < rest.size() && rest[i] == ';' && code == LessThan;
}

// The most '<' that the text of html may hold.
static size_t
less_thans_allowed(std::string_view html)
{
	size_t allowed = 0;
	for (size_t pos = 0; pos != html.size(); ++pos)
		if ((html[pos] == '<' && is_lone_less_than(html, pos)) ||
		    (html[pos] == '&' && is_less_than_reference(html, pos)))
			++allowed;
	return allowed;
}

static size_t
count_of(std::string_view text, char c)
{
	size_t count = 0;
	for (const char t : text)
		count += t == c;
	return count;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto html{Fuzz::as_string(data, size)};
	const auto text{html_to_text(html)};

	if (g_utf8_validate_len(html.data(), html.size(), nullptr))
		Fuzz::check(g_utf8_validate_len(text.data(), text.size(), nullptr),
		            "the text of valid UTF-8 is valid UTF-8");
	Fuzz::check(count_of(text, '<') <= less_thans_allowed(html),
	            "a '<' of the text is a lone one or a reference's");
	Fuzz::check(text.size() <= html.size(), "the text is no longer than the HTML");
	if (html.find_first_of("<&") == std::string::npos)
		Fuzz::check(text == html, "HTML without markup or references is its own text");
	return 0;
}
