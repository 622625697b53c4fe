// The two steps of reading an absolute date that stand in for library calls:
// the fields of a filled date template and a local time as seconds since
// the epoch. Private to the helpers (not installed); the tests hold each
// step against the library call it replaces.
#ifndef VEK_UTILS_DATE_PARTS_HH__
#define VEK_UTILS_DATE_PARTS_HH__

#include <cstdint>
#include <ctime>

#include <glib.h>

namespace Vek {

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
