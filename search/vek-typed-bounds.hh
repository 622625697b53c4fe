// Date and size bounds as people type them (yesterday, nov-2009,
// 18.11.2009, last week, 1.5m), read into the ten-digit strings of the
// index's slots through the date and size helpers, whose own results stay
// what they are. A bound that cannot be read is refused, never widened.
#ifndef VEK_TYPED_BOUNDS_HH__
#define VEK_TYPED_BOUNDS_HH__

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace Vek::Search {

// The ten-digit time of a date bound as typed: the first second of the
// period it names when is_first, else its last second. now is the local
// time that words such as yesterday count from. Nothing when typed is no
// date this reads; "" and ".." sides come here as "" and are open bounds.
// Read:
// - "", "*": open; now; ages as the helper reads them (3d, 2w, 6m, 10M)
//   and in words (3 days, 2 weeks ago);
// - today, yesterday, this/last week, month or year (weeks start on
//   Monday), a weekday (the latest, today included), a month name or its
//   first three letters (the latest month of that name that has begun);
// - absolute dates: 2009, 2009-11, 2009-11-18 10:30:00 (any of - / . : T
//   or none between the parts), 18.11.2009, and a month name with a year
//   and a day in any order (nov-2009, 2009-nov, 18 november 2009).
// Years before 1970 and after 2286 are read as the slots' ends.
std::optional<std::string> read_date_bound(std::string_view typed, bool is_first, GDateTime* now);

// The ten-digit size of a size bound as typed: digits, a decimal part after
// '.' or ',', and a unit b, k, m, g (or kb, kib, ...; case ignored), so
// that 1.5m is 1572864; "" and "*" are open. Nothing for any other text.
std::optional<std::string> read_size_bound(std::string_view typed, bool is_first);

// The forms that read_date_bound reads, for a message that refuses a bound.
inline constexpr const char* DateForms =
	"2009-11-18, 18.11.2009, nov-2009, november, monday, yesterday, "
	"last week, this month or 3d";

} // namespace Vek::Search

#endif /* VEK_TYPED_BOUNDS_HH__ */
