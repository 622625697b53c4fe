// html_to_text: valid UTF-8 gives valid UTF-8; HTML without markup or
// references ('<', '&') gives its own words, and any text with its '&' and
// '<' escaped gives the words of the text itself (a reference is decoded
// once: "&amp;check;" reads "&check;"); what a comment holds never
// reaches the text (both for text without control characters, which
// libxml2 drops); the text is at most a bounded multiple of the HTML
// (blanks at the edges of blocks, the longest expansions of references).
#include <string>
#include <string_view>

#include <glib.h>

#include "fuzz-checks.hh"
#include "vek-html.hh"
#include "vek-words.hh"

using namespace Vek::Search;

// A block's two blanks for each "<p>" of three bytes, and the blanks of the
// elements the parser implies around all of it.
static constexpr size_t MaxGrowth = 2;
static constexpr size_t ImpliedBlanks = 16;

// A word that no input holds by chance, put inside a comment.
static constexpr std::string_view Hidden = "qqhiddenqq";

// text as HTML that shows it as it is.
static std::string
escaped(std::string_view text)
{
	std::string out;
	for (const char c : text) {
		if (c == '&')
			out += "&amp;";
		else if (c == '<')
			out += "&lt;";
		else
			out += c;
	}
	return out;
}

// Whether text holds a control character that HTML does not allow in text
// (libxml2 drops those, joining the words on either side).
static bool
has_controls(std::string_view text)
{
	for (const char c : text) {
		const auto u = static_cast<unsigned char>(c);
		if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f)
			return true;
	}
	return false;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto html{Fuzz::as_string(data, size)};
	const auto text{html_to_text(html)};
	const bool valid = g_utf8_validate_len(html.data(), html.size(), nullptr);
	const bool plain = valid && !has_controls(html);

	if (valid)
		Fuzz::check(g_utf8_validate_len(text.data(), text.size(), nullptr),
		            "the text of valid UTF-8 is valid UTF-8");
	Fuzz::check(text.size() <= MaxGrowth * html.size() + ImpliedBlanks,
	            "the text is at most a bounded multiple of the HTML");
	if (plain && html.find_first_of("<&") == std::string::npos)
		Fuzz::check(words_of(text) == words_of(html),
		            "HTML without markup or references has its own words");
	if (plain)
		Fuzz::check(words_of(html_to_text(escaped(html))) == words_of(html),
		            "escaped text reads as itself, each reference decoded once");
	if (plain && html.find_first_of("<>-") == std::string::npos &&
	    html.find(Hidden) == std::string::npos) {
		const std::string commented = "<p>" + html + "<!-- " + std::string{Hidden} + " -->";
		Fuzz::check(html_to_text(commented).find(Hidden) == std::string::npos,
		            "a comment's text is not read");
	}
	return 0;
}
