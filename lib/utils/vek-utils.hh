// The shared helpers of the tool: text helpers (quoting, printf-style
// formatting, Unicode flattening and cleaning), date and size expressions,
// string lists, path canonicalisation and check assertions. One header for
// them all; each concept has its source file, vek-utils-CONCEPT.cc.
#ifndef VEK_UTILS_HH__
#define VEK_UTILS_HH__

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

namespace Vek {

using StringVec = std::vector<std::string>;

/* text (vek-utils-text.cc) */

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
std::string utf8_flatten(const std::string& s);

// Control characters become blanks and blanks at both ends are removed. The
// text ends at its first NUL byte; bytes that are not valid UTF-8 pass
// through unchanged.
std::string utf8_clean(const std::string& dirty);

// Whether utf8_clean would give text back unchanged, so that a caller may
// use text as it is and save the copy.
bool utf8_is_clean(std::string_view text);

/* date expressions (vek-utils-date.cc) */

// Times are ten decimal digits, seconds since the epoch, so that they sort as
// text; "0000000000" and "9999999999" are the open bounds.

// The time string of t, zero-padded to ten characters: 12345 gives
// "0000012345", -5 gives "-000000005"; a time beyond ten digits gives
// "9999999999".
std::string date_to_time_t_string(int64_t t);

// The time string for a user's date expression: an absolute date with as
// many digits as given ("2020", "2020-02-15 10:30"), a relative age ("3d",
// "2w", "6m", "1y", "12h", "10M", "30s"), or "today" or "now". is_first asks
// for the first second of the period (a lower bound), else the last (an
// upper bound). An expression that gives no usable time gives an open bound.
std::string date_to_time_t_string(const std::string& dstr, bool is_first);

/* size expressions (vek-utils-size.cc) */

// The size string of size in bytes, zero-padded to ten characters; a size
// beyond ten digits gives "9999999999".
std::string size_to_string(int64_t size);

// The size string for a user's size expression: the first run of digits in
// val with an optional unit (b, k/kb, m/mb, g/gb, any case) right after it:
// "10k" gives "0000010240". Without digits, the open bound of the side that
// is_first names ("0000000000" for a lower bound, "9999999999" otherwise).
std::string size_to_string(const std::string& val, bool is_first);

/* string lists and path canonicalisation (vek-utils-lists.cc) */

// str cut at every occurrence of the text sepa, as g_strsplit does:
// split("a,b,,c", ",") is {"a", "b", "", "c"}; the empty string gives no
// piece. An empty sepa is refused by GLib (a critical) and gives no piece.
StringVec split(const std::string& str, const std::string& sepa);

// path made absolute (against relative_to, or the current directory when
// that is empty) and canonical from its text alone, as
// vek_canonicalize_filename does: canonicalize_filename("../x", "/base/dir")
// is "/base/x". A relative relative_to is refused with a critical and gives
// the empty string.
std::string canonicalize_filename(const std::string& path, const std::string& relative_to);

/* check assertions (vek-utils-assert.cc) */

// Report a difference through GLib's assertion messages, fatal unless the
// test program made assertions non-fatal. Strings compare up to their first
// NUL. Lists of different sizes are reported as such, then (when that
// report returns) compared at the indices that both have.
void assert_equal(const std::string& s1, const std::string& s2);
void assert_equal(const StringVec& v1, const StringVec& v2);

// Let the running test survive the warnings and criticals that GLib's test
// framework makes fatal; they are still logged.
void allow_warnings();

} // namespace Vek

#endif /* VEK_UTILS_HH__ */
