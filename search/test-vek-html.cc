// Tests of HTML as text: what a reader sees is kept, markup and hidden
// parts go, and broken markup is handled in one pass.
#include <cstring>
#include <string>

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

// The text is compared with its runs of blanks made one and its ends
// trimmed: blanks only keep words apart.
static const HtmlRow html_rows[] = {
	// Block elements keep words apart; inline ones join the text around them.
	{"tags", "<p>Fish</p><p>Chips</p>", "Fish Chips"},
	{"inline-joins", "<b>W</b>ort <i>m</i><span>ark</span>", "Wort mark"},
	{"blocks-split", "<div>block</div><div>split</div>a<br>b<td>x</td><td>y</td>",
         "block split a b x y"},
	{"attributes", "<a href=\"x.html\" title='t'>link</a>", "link"},
	{"attribute-with-gt", "<a title=\"x>leaked\">seen</a>", "seen"},
	{"less-than-in-text", "a < b and 3<4", "a < b and 3<4"},
	{"lone-less-than-at-end", "a <", "a <"},
	{"unterminated-tag", "text <b class=", "text"},
	// Hidden elements, in any case, closed or not; as in a browser, they
	// join the text on either side.
	{"script", "a<script>var x = '<p>';</script>b", "ab"},
	{"style-upper", "a<STYLE type=text/css>p {}</STYLE>b", "ab"},
	{"title", "<title>Hidden</title>shown", "shown"},
	{"head",
         "<html><head><style>p{}</style><meta name=x content=y></head>"
         "<body>shown</body></html>",
         "shown"},
	{"script-unclosed", "a<script>never closed", "a"},
	{"scripted-not-script", "<scripted>kept</scripted>", "kept"},
	// Comments and declarations.
	{"comment", "a<!-- <p>hidden</p> -->b", "ab"},
	{"comment-unclosed", "a<!-- hidden", "a"},
	{"doctype", "<!DOCTYPE html>a", "a"},
	// Character references, HTML5's names too.
	{"named", "Fish &amp; Chips &lt;3&gt;", "Fish & Chips <3>"},
	{"latin1", "Caf&eacute; cr&egrave;me", "Café crème"},
	{"html5-names", "&hearts; &check; &NotEqualTilde;", "♥ ✓ ≂̸"},
	{"decimal", "&#72;&#105;", "Hi"},
	{"hex", "&#x48;&#X49;", "HI"},
	{"leading-zeros", "&#00000065;", "A"},
	{"nbsp", "a&nbsp;b", "a\u00a0b"},
	{"unknown-name", "&nosuch; &amp", "&nosuch; &amp"},
	{"no-semicolon", "AT&T rocks", "AT&T rocks"},
	{"beyond-unicode", "a&#x110000;b", "ab"},
	// Each reference is decoded once: what it stands for is text.
	{"escaped-html5-name", "&amp;check; &amp;hearts;", "&check; &hearts;"},
	{"escaped-amp", "&amp;amp; &amp;#72;", "&amp; &#72;"},
	{"html5-lt-is-text", "&LT;b&GT;bold&LT;/b&GT;", "<b>bold</b>"},
	{"reference-at-edges", "&check;x&check;", "✓x✓"},
	// A charset named inside is not believed: the text is UTF-8 already.
	{"meta-charset", "<meta charset=\"iso-8859-1\">café", "café"},
	{"empty", "", ""},
};

// text with its runs of ASCII blanks made one, trimmed.
static std::string
squeezed(const std::string& text)
{
	std::string out;
	for (const char c : text) {
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
			if (!out.empty() && out.back() != ' ')
				out += ' ';
		} else {
			out += c;
		}
	}
	if (!out.empty() && out.back() == ' ')
		out.pop_back();
	return out;
}

static void
test_html(gconstpointer data)
{
	const auto* row = static_cast<const HtmlRow*>(data);
	const std::string text = squeezed(html_to_text(row->html));
	g_assert_cmpstr(text.c_str(), ==, row->text);
}

// Input made of what starts markup over and over is read in one pass: a
// run of ampersands, of unclosed tags or of script tags.
static void
test_linear()
{
	static constexpr size_t Size = 4 * 1024 * 1024;
	const std::string ampersands(Size, '&');
	g_assert_cmpuint(squeezed(html_to_text(ampersands)).size(), ==, Size);
	std::string tags;
	while (tags.size() < Size)
		tags += "<a";
	const std::string tags_text = squeezed(html_to_text(tags));
	g_assert_cmpstr(tags_text.c_str(), ==, "");
	std::string scripts;
	while (scripts.size() < Size)
		scripts += "<script>";
	const std::string scripts_text = squeezed(html_to_text(scripts));
	g_assert_cmpstr(scripts_text.c_str(), ==, "");
}

// Elements nested far deeper than any mail are read without a stack that
// grows with them, and their text is kept.
static void
test_deep()
{
	constexpr size_t Levels = 100000;
	std::string html;
	for (size_t i = 0; i != Levels; ++i)
		html += "<div>";
	html += "deepword";
	const std::string text = squeezed(html_to_text(html));
	g_assert_nonnull(strstr(text.c_str(), "deepword"));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/html/text", html_rows, test_html);
	g_test_add_func("/html/linear", test_linear);
	g_test_add_func("/html/deep", test_deep);
	return g_test_run();
}
