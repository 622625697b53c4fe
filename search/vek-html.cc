// One pass by index over the HTML: no tree is built, nothing nests, and
// every search for an end moves forward, so that time stays linear.
#include "vek-html.hh"

#include <cstring>

#include <glib.h>

using namespace Vek::Search;

namespace {
struct Entity {
	const char* name;
	gunichar code;
};
} // namespace

// The named references that mail writers use: markup, Latin-1 and the
// common typography; an unknown name stays in the text as typed.
static constexpr Entity entities[] = {
	{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
	{"nbsp", 0xa0}, {"iexcl", 0xa1}, {"cent", 0xa2}, {"pound", 0xa3},
	{"curren", 0xa4}, {"yen", 0xa5}, {"brvbar", 0xa6}, {"sect", 0xa7},
	{"uml", 0xa8}, {"copy", 0xa9}, {"ordf", 0xaa}, {"laquo", 0xab},
	{"not", 0xac}, {"shy", 0xad}, {"reg", 0xae}, {"macr", 0xaf},
	{"deg", 0xb0}, {"plusmn", 0xb1}, {"sup2", 0xb2}, {"sup3", 0xb3},
	{"acute", 0xb4}, {"micro", 0xb5}, {"para", 0xb6}, {"middot", 0xb7},
	{"cedil", 0xb8}, {"sup1", 0xb9}, {"ordm", 0xba}, {"raquo", 0xbb},
	{"frac14", 0xbc}, {"frac12", 0xbd}, {"frac34", 0xbe}, {"iquest", 0xbf},
	{"Agrave", 0xc0}, {"Aacute", 0xc1}, {"Acirc", 0xc2}, {"Atilde", 0xc3},
	{"Auml", 0xc4}, {"Aring", 0xc5}, {"AElig", 0xc6}, {"Ccedil", 0xc7},
	{"Egrave", 0xc8}, {"Eacute", 0xc9}, {"Ecirc", 0xca}, {"Euml", 0xcb},
	{"Igrave", 0xcc}, {"Iacute", 0xcd}, {"Icirc", 0xce}, {"Iuml", 0xcf},
	{"ETH", 0xd0}, {"Ntilde", 0xd1}, {"Ograve", 0xd2}, {"Oacute", 0xd3},
	{"Ocirc", 0xd4}, {"Otilde", 0xd5}, {"Ouml", 0xd6}, {"times", 0xd7},
	{"Oslash", 0xd8}, {"Ugrave", 0xd9}, {"Uacute", 0xda}, {"Ucirc", 0xdb},
	{"Uuml", 0xdc}, {"Yacute", 0xdd}, {"THORN", 0xde}, {"szlig", 0xdf},
	{"agrave", 0xe0}, {"aacute", 0xe1}, {"acirc", 0xe2}, {"atilde", 0xe3},
	{"auml", 0xe4}, {"aring", 0xe5}, {"aelig", 0xe6}, {"ccedil", 0xe7},
	{"egrave", 0xe8}, {"eacute", 0xe9}, {"ecirc", 0xea}, {"euml", 0xeb},
	{"igrave", 0xec}, {"iacute", 0xed}, {"icirc", 0xee}, {"iuml", 0xef},
	{"eth", 0xf0}, {"ntilde", 0xf1}, {"ograve", 0xf2}, {"oacute", 0xf3},
	{"ocirc", 0xf4}, {"otilde", 0xf5}, {"ouml", 0xf6}, {"divide", 0xf7},
	{"oslash", 0xf8}, {"ugrave", 0xf9}, {"uacute", 0xfa}, {"ucirc", 0xfb},
	{"uuml", 0xfc}, {"yacute", 0xfd}, {"thorn", 0xfe}, {"yuml", 0xff},
	{"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160}, {"scaron", 0x161},
	{"Yuml", 0x178}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},
	{"rsquo", 0x2019}, {"sbquo", 0x201a}, {"ldquo", 0x201c}, {"rdquo", 0x201d},
	{"bdquo", 0x201e}, {"bull", 0x2022}, {"hellip", 0x2026}, {"euro", 0x20ac},
	{"trade", 0x2122},
};

// The longest reference name in the table, and the most digits a code point
// takes (U+10FFFF is 1114111), so that a reference is looked for only that
// far.
static constexpr size_t MaxEntityName = 6;
static constexpr size_t MaxDecimalDigits = 7;
static constexpr size_t MaxHexDigits = 6;

// The elements whose contents no reader sees as text of the mail.
static constexpr std::string_view hidden_elements[] = {"script", "style", "title"};

static bool
starts_with_ci(std::string_view text, size_t pos, std::string_view word)
{
	return text.size() - pos >= word.size() &&
	       g_ascii_strncasecmp(text.data() + pos, word.data(), word.size()) == 0;
}

// The position of the first word (ASCII case ignored) at or after pos, or
// the end of text.
static size_t
find_ci(std::string_view text, size_t pos, std::string_view word)
{
	for (; pos < text.size(); ++pos)
		if (starts_with_ci(text, pos, word))
			return pos;
	return text.size();
}

static void
append_unichar(std::string& out, gunichar c)
{
	char buf[8];
	out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
}

// The code point of a numeric reference whose digits start at pos (after
// "&#"), and the position after its ';'; 0 when it is none.
static gunichar
numeric_reference(std::string_view html, size_t pos, size_t& end)
{
	const bool hex = pos < html.size() && (html[pos] == 'x' || html[pos] == 'X');
	if (hex)
		++pos;
	const size_t max_digits = hex ? MaxHexDigits : MaxDecimalDigits;
	gunichar code = 0;
	size_t digits = 0;
	for (; pos < html.size() && digits <= max_digits; ++pos, ++digits) {
		const int d = hex ? g_ascii_xdigit_value(html[pos]) : g_ascii_digit_value(html[pos]);
		if (d < 0)
			break;
		code = code * (hex ? 16 : 10) + static_cast<gunichar>(d);
	}
	if (digits == 0 || digits > max_digits || pos == html.size() || html[pos] != ';' ||
	    code == 0 || !g_unichar_validate(code))
		return 0;
	end = pos + 1;
	return code;
}

// The code point of a named reference whose name starts at pos (after
// "&"), and the position after its ';'; 0 when it is none.
static gunichar
named_reference(std::string_view html, size_t pos, size_t& end)
{
	const size_t semi = html.substr(pos, MaxEntityName + 1).find(';');
	if (semi == std::string_view::npos)
		return 0;
	const auto name = html.substr(pos, semi);
	for (const auto& entity : entities)
		if (name == entity.name) {
			end = pos + semi + 1;
			return entity.code;
		}
	return 0;
}

// Decodes the reference at pos ('&') into out and returns the position
// after it; a '&' that starts no known reference is copied as it is.
static size_t
append_reference(std::string_view html, size_t pos, std::string& out)
{
	size_t end = 0;
	const gunichar code = pos + 1 < html.size() && html[pos + 1] == '#'
	                              ? numeric_reference(html, pos + 2, end)
	                              : named_reference(html, pos + 1, end);
	if (code == 0) {
		out += '&';
		return pos + 1;
	}
	append_unichar(out, code);
	return end;
}

// Whether the '<' at pos opens markup rather than standing in the text, as
// in "a < b".
static bool
opens_markup(std::string_view html, size_t pos)
{
	if (pos + 1 >= html.size())
		return false;
	const char c = html[pos + 1];
	return g_ascii_isalpha(c) || c == '/' || c == '!' || c == '?';
}

// The position after the markup that starts at pos ('<'): a comment, a tag,
// or a hidden element with its contents.
static size_t
skip_markup(std::string_view html, size_t pos)
{
	if (starts_with_ci(html, pos, "<!--")) {
		const size_t end = html.find("-->", pos + 4);
		return end == std::string_view::npos ? html.size() : end + 3;
	}
	const size_t tag_end = html.find('>', pos);
	if (tag_end == std::string_view::npos)
		return html.size();
	for (auto element : hidden_elements) {
		const size_t name_end = pos + 1 + element.size();
		if (starts_with_ci(html, pos + 1, element) &&
		    (name_end == html.size() || !g_ascii_isalnum(html[name_end]))) {
			const size_t close = find_ci(html, tag_end + 1, std::string{"</"} + std::string{element});
			const size_t close_end = html.find('>', close);
			return close_end == std::string_view::npos ? html.size() : close_end + 1;
		}
	}
	return tag_end + 1;
}

std::string
Vek::Search::html_to_text(std::string_view html)
{
	std::string out;
	out.reserve(html.size());
	size_t pos = 0;
	while (pos < html.size()) {
		const char c = html[pos];
		if (c == '<' && opens_markup(html, pos)) {
			pos = skip_markup(html, pos);
			out += ' ';
		} else if (c == '&') {
			pos = append_reference(html, pos, out);
		} else {
			const size_t next = html.find_first_of("<&", pos + 1);
			const size_t end = next == std::string_view::npos ? html.size() : next;
			out.append(html.substr(pos, end - pos));
			pos = end;
		}
	}
	return out;
}
