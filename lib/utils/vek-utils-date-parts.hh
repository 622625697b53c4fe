// The parts of reading date expressions that the helpers' header does not
// show: a reader for the bounds of one range, and the steps that stand in
// for library calls (the fields of a filled date template as strptime reads
// them, local times as GLib's calendar makes and shifts them). Private to
// the library (not installed); the tests hold each step against the
// library call it replaces.
#ifndef VEK_UTILS_DATE_PARTS_HH__
#define VEK_UTILS_DATE_PARTS_HH__

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace Vek {

// Whether text holds a unit letter of a relative age ("ymdwhMs"), which
// makes date_to_time_t_string read it as one.
bool has_relative_unit(std::string_view text);

// The counts an age may have; others are refused as typing errors.
constexpr long MinAgeCount = 1;
constexpr long MaxAgeCount = 9999;

// The count at the start of an age and, in end, where it ends, as strtol
// reads them; past MaxAgeCount, some larger number: such counts are
// refused whatever they are.
long read_age_count(const char* begin, const char** end);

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

	// What LocalTime::unix_from_fields gives in the local zone. A zone
	// with one offset for all time (UTC, for one) needs no search of its
	// intervals.
	bool unix_from_fields(int year, int month, int day, int hour, int minute, int second,
	                      int64_t* t);

private:
	GTimeZone* zone_{};
	std::optional<int32_t> fixed_offset_; // of zone_, when it has one
};

// The digits of a date template: year (4), month, day, hour, minute and
// second (2 each).
constexpr size_t DateTemplateDigits = 14;

// Reads the fields of digits, DateTemplateDigits ASCII digits, into tbuf,
// which is zeroed first, exactly as strptime reads them with the formats
// "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d", "%Y%m" and "%Y" tried in turn on
// one record. false when none of them succeeds.
bool read_date_template(const char* digits, struct tm* tbuf);

// A local time as GLib's GDateTime holds one (a day counted from
// 0001-01-01 as day 1, the microseconds into it, and the zone's interval),
// with the steps of GLib's calendar that date expressions take: each gives
// what the GLib function it names gives, without an allocation. The zone is
// borrowed and outlives the value.
class LocalTime {
public:
	// g_date_time_new_now with the clock at unix_usec microseconds after
	// the epoch; none where GLib gives none.
	static std::optional<LocalTime> from_unix_usec(GTimeZone* zone, int64_t unix_usec);

	// g_date_time_new with whole seconds (a time that the clock skips
	// moves forward); none where GLib refuses the fields.
	static std::optional<LocalTime> from_fields(GTimeZone* zone, int year, int month,
	                                            int day, int hour, int minute, int second);

	// What from_fields(...)->to_unix() gives, in t, without the steps
	// between; false where from_fields gives none. Not an optional: one
	// comes back through memory, and reading it there waits for the write.
	static bool unix_from_fields(GTimeZone* zone, int year, int month, int day, int hour,
	                             int minute, int second, int64_t* t);

	// g_date_time_add_full(this, 0, months, days, 0, 0, seconds).
	std::optional<LocalTime> add_full(int months, int days, int64_t seconds) const;

	// g_date_time_add_days.
	std::optional<LocalTime> add_days(int days) const;

	// g_date_time_get_ymd.
	void ymd(int* year, int* month, int* day) const;

	// g_date_time_to_unix.
	int64_t to_unix() const;

private:
	LocalTime(GTimeZone* zone, int64_t days, int64_t usec, int interval)
	    : zone_{zone}, days_{days}, usec_{usec}, interval_{interval}
	{
	}

	GTimeZone* zone_;
	int64_t days_;
	int64_t usec_;
	int interval_;
};

} // namespace Vek

#endif /* VEK_UTILS_DATE_PARTS_HH__ */
