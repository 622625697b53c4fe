// libxml2's HTML parser builds the tree as a browser's recovery would; the
// tree is walked by its parent and sibling links, without a stack. libxml2
// decodes the references of HTML 4; those of HTML5 that it leaves as text
// are decoded here, from the WHATWG table.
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

// text with the HTML5 references that the parser left decoded, onto out.
void
append_decoded(std::string& out, std::string_view text)
{
	size_t pos = 0;
	while (pos < text.size()) {
		const size_t amp = text.find('&', pos);
		if (amp == std::string_view::npos) {
			out.append(text.substr(pos));
			return;
		}
		out.append(text.substr(pos, amp - pos));
		size_t end = 0;
		if (const char* decoded = named_reference(text, amp, end)) {
			out.append(decoded);
			pos = end;
		} else {
			out += '&';
			pos = amp + 1;
		}
	}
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
				append_decoded(out, reinterpret_cast<const char*>(node->content));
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
