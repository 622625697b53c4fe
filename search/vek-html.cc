// libxml2's HTML parser builds the tree as a browser's recovery would; the
// tree is walked by its parent and sibling links, without a stack. libxml2
// knows only the references of HTML 4, so before it reads the HTML every
// named reference of HTML5's table is written as numeric ones, which it
// decodes: each reference is decoded once, by the parser ("&amp;check;" is
// the text "&check;").
#include "vek-html.hh"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <glib.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

using namespace Vek::Search;

namespace {

struct Entity {
	const char* name;
	const char* text;
};

constexpr Entity entities[] = {
#include "vek-html-entities.inc"
};

// The longest name in the table ("CounterClockwiseContourIntegral").
constexpr size_t MaxEntityName = 31;

// The elements whose contents no reader sees as text of the mail.
constexpr std::string_view hidden_elements[] = {"head", "script", "style", "title", "template"};

// The elements that a browser sets apart from the text around them (blocks,
// breaks, cells, list items): a word never runs across their edges. Every
// other element (b, i, a, span, font, ...) joins the text on either side.
constexpr std::string_view block_elements[] = {
	"address",  "article",  "aside",      "blockquote", "body",   "br",     "caption",
	"center",   "dd",       "details",    "dialog",     "dir",    "div",    "dl",
	"dt",       "fieldset", "figcaption", "figure",     "footer", "form",   "frame",
	"h1",       "h2",       "h3",         "h4",         "h5",     "h6",     "header",
	"hr",       "html",     "iframe",     "img",        "input",  "legend", "li",
	"main",     "menu",     "nav",        "noscript",   "ol",     "option", "p",
	"pre",      "section",  "select",     "summary",    "table",  "tbody",  "td",
	"textarea", "tfoot",    "th",         "thead",      "tr",     "ul",     "wbr",
};

template <size_t N>
bool
is_one_of(const xmlChar* name, const std::string_view (&names)[N])
{
	const std::string_view element{reinterpret_cast<const char*>(name)};
	return std::find(std::begin(names), std::end(names), element) != std::end(names);
}

// The text of a named reference "&name;" at pos of text, and the position
// after it; nullptr when none starts there.
const char*
named_reference(std::string_view text, size_t pos, size_t& end)
{
	const size_t semi = text.substr(pos + 1, MaxEntityName + 1).find(';');
	if (semi == std::string_view::npos || semi == 0)
		return nullptr;
	const std::string_view name = text.substr(pos + 1, semi);
	const auto* found = std::lower_bound(
		std::begin(entities), std::end(entities), name,
		[](const Entity& e, std::string_view n) { return e.name < n; });
	if (found == std::end(entities) || found->name != name)
		return nullptr;
	end = pos + 1 + semi + 1;
	return found->text;
}

// The longest numeric reference of one character ("&#x10FFFF;").
constexpr size_t MaxNumericReference = 10;

// The characters of text (UTF-8 from the table) as numeric references.
void
append_numeric(std::string& out, const char* text)
{
	for (const char* p = text; *p; p = g_utf8_next_char(p)) {
		char reference[MaxNumericReference + 1];
		g_snprintf(reference, sizeof reference, "&#x%X;",
		           static_cast<unsigned>(g_utf8_get_char(p)));
		out.append(reference);
	}
}

// html with each named reference of the table written as numeric ones;
// false, leaving out alone, when it holds none.
bool
numeric_references(std::string_view html, std::string& out)
{
	size_t pos = 0;
	size_t amp = html.find('&');
	for (; amp != std::string_view::npos; amp = html.find('&', amp + 1)) {
		size_t end = 0;
		const char* decoded = named_reference(html, amp, end);
		if (!decoded)
			continue;
		if (out.empty())
			out.reserve(html.size() + html.size() / 4);
		out.append(html.substr(pos, amp - pos));
		append_numeric(out, decoded);
		pos = end;
		amp = end - 1;
	}
	if (pos == 0)
		return false;
	out.append(html.substr(pos));
	return true;
}

// libxml2 sets up its globals once, before any thread parses.
void
init_parser_once()
{
	static const bool ready = [] {
		xmlInitParser();
		return true;
	}();
	(void)ready;
}

struct DocFree {
	void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The text of the nodes below root, in document order.
void
append_text(std::string& out, xmlNode* root)
{
	xmlNode* node = root->children;
	while (node) {
		bool descend = false;
		switch (node->type) {
		case XML_TEXT_NODE:
		case XML_CDATA_SECTION_NODE:
			if (node->content)
				out.append(reinterpret_cast<const char*>(node->content));
			break;
		case XML_ELEMENT_NODE:
			if (is_one_of(node->name, hidden_elements))
				break;
			if (is_one_of(node->name, block_elements))
				out += ' ';
			descend = node->children != nullptr;
			break;
		default: // comments, processing instructions, declarations
			break;
		}
		if (descend) {
			node = node->children;
			continue;
		}
		// Up to the next sibling of this node or of an ancestor, closing
		// the blocks on the way.
		while (node != root) {
			if (node->type == XML_ELEMENT_NODE && node->children &&
			    is_one_of(node->name, block_elements) &&
			    !is_one_of(node->name, hidden_elements))
				out += ' ';
			if (node->next) {
				node = node->next;
				break;
			}
			node = node->parent;
		}
		if (node == root)
			break;
	}
}

} // namespace

std::string
Vek::Search::html_to_text(std::string_view html)
{
	std::string out;
	if (html.empty())
		return out;
	init_parser_once();
	std::string rewritten;
	if (numeric_references(html, rewritten))
		html = rewritten;
	// libxml2 counts in int; a text part of more is cut, as no mail holds one.
	const int size = static_cast<int>(std::min<size_t>(html.size(), INT_MAX));
	const std::unique_ptr<xmlDoc, DocFree> doc{
		htmlReadMemory(html.data(), size, nullptr, "UTF-8",
	                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
	                               HTML_PARSE_NONET | XML_PARSE_HUGE | HTML_PARSE_IGNORE_ENC)};
	if (!doc)
		return out;
	out.reserve(html.size());
	append_text(out, reinterpret_cast<xmlNode*>(doc.get()));
	return out;
}
