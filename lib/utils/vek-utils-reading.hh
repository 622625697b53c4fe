// How the date and size helpers read a range bound: the stored bound and what
// they made of the text, so that a caller can tell the user without reading
// the text a second time. Private to the library (not installed, and not
// exported by libvek.so).
#ifndef VEK_UTILS_READING_HH__
#define VEK_UTILS_READING_HH__

#include <string>
#include <utility>

namespace Vek {

// What a helper made of a bound's text.
enum class Reading : unsigned char {
	AsTyped,         // as typed; also the empty text, no limit as meant
	ReadAs,          // only a part of the text (BoundReading::read_as)
	NoDate,          // no absolute date, age, "today" or "now": no limit
	ShortYear,       // digits read over the template, the first group short of a year
	OddPart,         // digits read over the template, a later group of odd length
	TooManyDigits,   // more digits than the template takes: the first ones
	DoesNotExist,    // a typed part that the calendar lacks (month 13, 29 February 2021)
	YearOutside,     // a typed year outside those that a bound holds: no limit
	BeforeFirstTime, // a time before the epoch: no limit
	AfterLastTime,   // a time past what ten digits hold: no limit
	NoSize,          // no digit: no limit
};

// The years whose times fit the ten digits of a bound (1970-01-01 to
// 2286-11-20 in UTC); a date bound outside them is read as no limit.
constexpr int FirstBoundYear = 1970;
constexpr int LastBoundYear = 2286;

struct [[gnu::visibility("hidden")]] BoundReading
{
	BoundReading() = default;
	BoundReading(std::string bound_digits, Reading how = Reading::AsTyped)
	    : bound{std::move(bound_digits)}, reading{how}
	{
	}

	std::string bound; // the ten digits that the helper gives
	Reading reading{Reading::AsTyped};
	std::string read_as; // for ReadAs: the part that counted, as it counted
	// The filled date template that GLib's calendar refused, which the
	// date helper's warning names; empty when it refused nothing.
	std::string refused;
};

// What size_to_string(val, is_first) gives, and how it read val.
[[gnu::visibility("hidden")]] BoundReading read_size_bound(const std::string& val, bool is_first);

} // namespace Vek

#endif /* VEK_UTILS_READING_HH__ */
