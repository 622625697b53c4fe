// Tests of HTML as text: what a reader sees is kept, markup and hidden
// parts go, and broken markup is handled in one pass.
#include <glib.h>

#include "test-support.hh"
#include "vek-html.hh"

using namespace Vek::Search;

namespace {
struct HtmlRow {
	const char* name;
	const char* html;
	const char* text;
};
} // namespace

static const HtmlRow html_rows[] = {
	// Tags become blanks, so that words on either side stay apart.
	{"tags", "<p>Fish</p><p>Chips</p>", " Fish  Chips "},
	{"attributes", "<a href=\"x.html\" title='t'>link</a>", " link "},
	{"less-than-in-text", "a < b and 3<4", "a < b and 3<4"},
	{"lone-less-than-at-end", "a <", "a <"},
	{"unterminated-tag", "text <b class=", "text  "},
	// Hidden elements, in any case, closed or not.
	{"script", "a<script>var x = '<p>';</script>b", "a b"},
	{"style-upper", "a<STYLE type=text/css>p {}</STYLE>b", "a b"},
	{"title", "<title>Hidden</title>shown", " shown"},
	{"script-unclosed", "a<script>never closed", "a "},
	{"scripted-not-script", "<scripted>kept</scripted>", " kept "},
	// Comments and declarations.
	{"comment", "a<!-- <p>hidden</p> -->b", "a b"},
	{"comment-unclosed", "a<!-- hidden", "a "},
	{"doctype", "<!DOCTYPE html>a", " a"},
	// Character references.
	{"named", "Fish &amp; Chips &lt;3&gt;", "Fish & Chips <3>"},
	{"latin1", "Caf&eacute; cr&egrave;me", "Café crème"},
	{"decimal", "&#72;&#105;", "Hi"},
	{"hex", "&#x48;&#X49;", "HI"},
	{"nbsp", "a&nbsp;b", "a\u00a0b"},
	{"unknown-name", "&nosuch; &amp", "&nosuch; &amp"},
	{"no-semicolon", "AT&T rocks", "AT&T rocks"},
	{"zero", "a&#0;b", "a&#0;b"},
	{"beyond-unicode", "&#x110000;", "&#x110000;"},
	{"surrogate", "&#xD800;", "&#xD800;"},
	{"too-many-digits", "&#00000065;", "&#00000065;"},
	{"empty", "", ""},
};

static void
test_html(gconstpointer data)
{
	const auto* row = static_cast<const HtmlRow*>(data);
	const std::string text = html_to_text(row->html);
	g_assert_cmpstr(text.c_str(), ==, row->text);
}

// Input made of what starts markup over and over stays linear: a run of
// ampersands or of unclosed tags is one pass, not one pass per mark.
static void
test_linear()
{
	static constexpr size_t Size = 4 * 1024 * 1024;
	const std::string ampersands(Size, '&');
	g_assert_cmpuint(html_to_text(ampersands).size(), ==, Size);
	std::string tags;
	while (tags.size() < Size)
		tags += "<a";
	const std::string tags_text = html_to_text(tags);
	g_assert_cmpstr(tags_text.c_str(), ==, " ");
	std::string scripts;
	while (scripts.size() < Size)
		scripts += "<script>";
	const std::string scripts_text = html_to_text(scripts);
	g_assert_cmpstr(scripts_text.c_str(), ==, " ");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/html/text", html_rows, test_html);
	g_test_add_func("/html/linear", test_linear);
	return g_test_run();
}
