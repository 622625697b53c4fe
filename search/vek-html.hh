// HTML as the text a reader sees, for indexing: tags dropped, entities
// decoded, scripts, styles and comments left out, words joined and split
// where a browser joins and splits them.
#ifndef VEK_HTML_HH__
#define VEK_HTML_HH__

#include <string>
#include <string_view>

namespace Vek::Search {

// The text of html (UTF-8) that a browser shows, read by libxml2's HTML
// parser: the text of block elements (p, div, br, td, li, ...) is set
// apart by blanks, that of inline ones (b, a, span, ...) joins the text
// around it; attributes, comments, declarations and the contents of head,
// script, style, title and template are dropped; character references are
// decoded through HTML5's table (an unknown one stays as written). A
// charset that the HTML names is not believed: the text is UTF-8 already.
// html_to_text("<p>Fish &amp; <b>Ch</b>ips</p>") holds " Fish & Chips ",
// perhaps with more blanks.
std::string html_to_text(std::string_view html);

} // namespace Vek::Search

#endif /* VEK_HTML_HH__ */
