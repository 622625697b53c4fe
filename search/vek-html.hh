// HTML as the text a reader sees, for indexing: tags dropped, entities
// decoded, scripts, styles and comments left out.
#ifndef VEK_HTML_HH__
#define VEK_HTML_HH__

#include <string>
#include <string_view>

namespace Vek::Search {

// The text of html (UTF-8): every tag becomes a blank, the contents of
// <script>, <style> and <title> and comments are dropped, and character
// references (&amp;, &eacute;, &#233;, &#xE9;) are decoded; an unknown or
// malformed reference stays as it is. Linear in the input, whatever it holds.
// html_to_text("<p>Fish &amp; Chips</p>") is " Fish & Chips ".
std::string html_to_text(std::string_view html);

} // namespace Vek::Search

#endif /* VEK_HTML_HH__ */
