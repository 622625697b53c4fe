// The shared helpers of the tool: text helpers (quoting, printf-style
// formatting, Unicode flattening and cleaning), date and size expressions,
// string lists, path canonicalisation and check assertions.
#ifndef VEK_UTILS_HH__
#define VEK_UTILS_HH__

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>

namespace Vek {

using StringVec = std::vector<std::string>;

// str between double quotes; a double quote and a backslash get a backslash
// before them, every other byte is copied. quote("say \"hi\"") is
// "\"say \\\"hi\\\"\"".
std::string quote(const std::string& str);

// printf-style formatting through GLib; the empty string (and a note on
// standard error) when formatting fails.
std::string format(const char* frm, ...) G_GNUC_PRINTF(1, 2);
std::string format(const char* frm, va_list args) G_GNUC_PRINTF(1, 0);

// Lower-cased, accents and other combining marks removed, compatibility
// characters decomposed: utf8_flatten("Mötørhęåđ") is "motorhead". A null
// text, and non-ASCII text that is not valid UTF-8, give the empty string.
std::string utf8_flatten(const char* str);
inline std::string
utf8_flatten(const std::string& s)
{
	return utf8_flatten(s.c_str());
}

// Control characters become blanks and blanks at both ends are removed. The
// text ends at its first NUL byte; bytes that are not valid UTF-8 pass
// through unchanged.
std::string utf8_clean(const std::string& dirty);

/* date expressions */

/* size expressions */

/* string lists, path canonicalisation and check assertions */

} // namespace Vek

#endif /* VEK_UTILS_HH__ */
