// The parts of reading date expressions that the helpers' header does not
// show: a reader for the bounds of one range that says how it read each,
// and the fields of a filled date template as strptime reads them, which
// the tests and a fuzz target hold to strptime. Private to the library
// (not installed, and not exported by libvek.so).
#ifndef VEK_UTILS_DATE_PARTS_HH__
#define VEK_UTILS_DATE_PARTS_HH__

#include <cstddef>
#include <ctime>
#include <string>

#include <glib.h>

#include "vek-utils-reading.hh"

namespace Vek {

// Reads date expressions as date_to_time_t_string does, all in the zone
// that TZ names when the first of them needs one: the bounds of a range
// cost one look at TZ, not two.
class [[gnu::visibility("hidden")]] DateReader
{
public:
	DateReader() = default;
	DateReader(const DateReader&) = delete;
	DateReader& operator=(const DateReader&) = delete;
	~DateReader();

	// What date_to_time_t_string(dstr, is_first) gives, and how it read
	// dstr; nothing is logged.
	BoundReading read(const std::string& dstr, bool is_first);

	// What date_to_time_t_string(dstr, is_first) gives, with its warning
	// for a date that GLib's calendar refuses.
	std::string time_t_string(const std::string& dstr, bool is_first);

	// The local zone, looked up on the first call.
	GTimeZone* zone();

private:
	GTimeZone* zone_{};
};

// Logs the date helper's warning on a bound that GLib's calendar refused,
// if reading says it did.
[[gnu::visibility("hidden")]] void log_refused_date(const BoundReading& reading, bool is_first);

// The digits of a date template: year (4), month, day, hour, minute and
// second (2 each).
constexpr size_t DateTemplateDigits = 14;

// Reads the fields of digits, DateTemplateDigits ASCII digits, into tbuf,
// which is zeroed first, exactly as strptime reads them with the formats
// "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d", "%Y%m" and "%Y" tried in turn on
// one record. false when none of them succeeds. exact_digits, if given,
// gets the digits of the leading fields that took all their digits.
[[gnu::visibility("hidden")]] bool read_date_template(const char* digits, struct tm* tbuf,
                                                      size_t* exact_digits = nullptr);

} // namespace Vek

#endif /* VEK_UTILS_DATE_PARTS_HH__ */
