// The parts of reading date expressions that the helpers' header does not
// show: a reader for the bounds of one range, and the two steps of reading
// an absolute date that stand in for library calls (the fields of a filled
// date template, a local time as seconds since the epoch). Private to the
// library (not installed); the tests hold each step against the library
// call it replaces.
#ifndef VEK_UTILS_DATE_PARTS_HH__
#define VEK_UTILS_DATE_PARTS_HH__

#include <cstdint>
#include <ctime>
#include <string>

#include <glib.h>

namespace Vek {

// Reads date expressions as date_to_time_t_string does, all in the zone
// that TZ names when the first of them needs one: the bounds of a range
// cost one look at TZ, not two.
class DateReader {
public:
	DateReader() = default;
	DateReader(const DateReader&) = delete;
	DateReader& operator=(const DateReader&) = delete;
	~DateReader();

	// What date_to_time_t_string(dstr, is_first) gives.
	std::string time_t_string(const std::string& dstr, bool is_first);

	// The local zone, looked up on the first call.
	GTimeZone* zone();

private:
	GTimeZone* zone_{};
};

// The digits of a date template: year (4), month, day, hour, minute and
// second (2 each).
constexpr size_t DateTemplateDigits = 14;

// Reads the fields of digits, DateTemplateDigits ASCII digits, into tbuf,
// which is zeroed first, exactly as strptime reads them with the formats
// "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d", "%Y%m" and "%Y" tried in turn on
// one record. false when none of them succeeds.
bool read_date_template(const char* digits, struct tm* tbuf);

// The local time year-month-day hour:minute:second in zone as seconds
// since the epoch, as g_date_time_new and g_date_time_to_unix give it (a
// time that the clock skips moves forward); false where g_date_time_new
// refuses the fields.
bool local_time_to_unix(GTimeZone* zone, int year, int month, int day, int hour,
                        int minute, int second, int64_t* t);

} // namespace Vek

#endif /* VEK_UTILS_DATE_PARTS_HH__ */
