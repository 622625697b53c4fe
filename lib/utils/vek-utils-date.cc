// Date expressions: a user's absolute date, relative age, "today" or "now"
// as the ten-digit time string of a range bound, in the local time zone.
#include "vek-utils.hh"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "vek-utils-date-parts.hh"
#include "vek-utils-fixed-width.hh"

using namespace Vek;

// Digits of an absolute date, year (4), month, day, hour, minute, second
// (2 each); the user's digits overwrite the start, the rest fills the
// period's first or last second.
static constexpr const char* UserDateMin = "19700101000000";
static constexpr const char* UserDateMax = "29991231235959";

// The unit letters of a relative age; any of them makes an expression
// relative.
static constexpr const char* RelativeUnits = "ymdwhMs";

// What each byte is to a date expression: a digit of an absolute date,
// the letter of a relative age's unit, or neither.
enum class DateByte : unsigned char { Other, Digit, Unit };

static constexpr auto date_bytes = [] {
	std::array<DateByte, UCHAR_MAX + 1> kinds{};
	for (char digit = '0'; digit <= '9'; ++digit)
		kinds[static_cast<unsigned char>(digit)] = DateByte::Digit;
	for (const char* unit = RelativeUnits; *unit; ++unit)
		kinds[static_cast<unsigned char>(*unit)] = DateByte::Unit;
	return kinds;
}();

std::string
Vek::date_to_time_t_string(int64_t t)
{
	return fixed_width_string(t);
}

// The zone that GLib's local functions use: the one TZ names, else the
// system's, else UTC.
static GTimeZone*
new_local_zone(const char* tz)
{
#if GLIB_CHECK_VERSION(2, 68, 0)
	GTimeZone* zone = g_time_zone_new_identifier(tz);
	return zone ? zone : g_time_zone_new_utc();
#else
	return g_time_zone_new(tz);
#endif
}

namespace {

// The local zone of one thread, looked up again only when TZ changes: GLib
// looks it up on every call when TZ is unset, reading /etc/localtime each
// time. Each thread keeps its own, so that no call waits for a lock. As
// with the C library's local time, a change of the system's zone file is
// seen by the processes started after it.
class LocalZone {
public:
	LocalZone() = default;
	LocalZone(const LocalZone&) = delete;
	LocalZone& operator=(const LocalZone&) = delete;
	~LocalZone()
	{
		if (zone_)
			g_time_zone_unref(zone_);
	}

	// The zone for the current TZ, owned by this object: valid until the
	// next call on this thread.
	GTimeZone* get()
	{
		const char* tz = g_getenv("TZ");
		if (!is_for(tz)) {
			if (zone_)
				g_time_zone_unref(zone_);
			zone_ = new_local_zone(tz);
			fixed_offset_ = fixed_offset_of(zone_);
			tz_set_ = tz != nullptr;
			tz_ = tz ? tz : "";
		}
		return zone_;
	}

	// The offset of the zone that get() gave last, if it has one offset
	// for all time.
	std::optional<int32_t> fixed_offset() const { return fixed_offset_; }

private:
	bool is_for(const char* tz) const
	{
		return zone_ && (tz ? tz_set_ && strcmp(tz_.c_str(), tz) == 0 : !tz_set_);
	}

	// Intervals follow each other in time, so a zone whose first instant
	// and last fall in the same one has no other.
	static std::optional<int32_t> fixed_offset_of(GTimeZone* zone)
	{
		const int first = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, G_MININT64);
		const int last = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, G_MAXINT64);
		if (first != last)
			return std::nullopt;
		return g_time_zone_get_offset(zone, first);
	}

	GTimeZone* zone_{};
	std::optional<int32_t> fixed_offset_; // of zone_
	bool tz_set_{};  // whether TZ was set when zone_ was made
	std::string tz_; // and to what
};

} // namespace

static LocalZone&
local_zone()
{
	static thread_local LocalZone zone;
	return zone;
}

DateReader::~DateReader()
{
	if (zone_)
		g_time_zone_unref(zone_);
}

GTimeZone*
DateReader::zone()
{
	if (!zone_) {
		LocalZone& local = local_zone();
		zone_ = g_time_zone_ref(local.get());
		fixed_offset_ = local.fixed_offset();
	}
	return zone_;
}

static std::string
date_boundary(bool is_first)
{
	return is_first ? InternalDateMin : InternalDateMax;
}

// struct tm counts years from 1900 and months from 0.
static constexpr int TmYearOrigin = 1900;

static bool
is_leap_year(int year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int
last_day_of_month(int year, int month0)
{
	static constexpr int month_days[] = {
		31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
	};
	static constexpr int February = 1;
	if (month0 == February && is_leap_year(year))
		return month_days[February] + 1;
	return month_days[month0];
}

// strptime takes any day up to 31; a day past the month's end becomes the
// month's last second, so that "202002" as an upper bound ends on the 29th.
static void
fixup_month(struct tm* tbuf)
{
	const int last = last_day_of_month(tbuf->tm_year + TmYearOrigin, tbuf->tm_mon);
	if (tbuf->tm_mday <= last)
		return;
	// The last second of the month's last day.
	tbuf->tm_mday = last;
	tbuf->tm_hour = 23;
	tbuf->tm_min = 59;
	tbuf->tm_sec = 59;
}

namespace {

// A field of the date template as strptime reads its conversion: a number
// of at most width digits, and no further digit once one more would pass
// largest, so that a month "20" reads as 2 and its 0 starts the day.
struct TemplateField {
	int smallest;
	int largest;
	int width;
	int tm::*member;
	int origin; // subtracted before the value is stored
};

// ORDER: the conversions of the longest format, "%Y%m%d%H%M%S".
constexpr TemplateField template_fields[] = {
	{0, 9999, 4, &tm::tm_year, TmYearOrigin},
	{1, 12, 2, &tm::tm_mon, 1}, // struct tm counts months from 0
	{1, 31, 2, &tm::tm_mday, 0},
	{0, 23, 2, &tm::tm_hour, 0},
	{0, 59, 2, &tm::tm_min, 0},
	{0, 61, 2, &tm::tm_sec, 0}, // strptime lets leap seconds through
};

constexpr int DecimalBase = 10;

// The number of field Field at the start of digits, which then points
// past it, stored in tbuf; false when strptime would refuse it. The fields
// of a template never take more digits than it has. Made for each field,
// so that its bounds are constants and its digits a straight line.
template <size_t Field>
bool
read_template_field(const char*& digits, struct tm* tbuf)
{
	constexpr const TemplateField& field = template_fields[Field];
	int num{0};
	int left{field.width};
	do
		num = num * DecimalBase + (*digits++ - '0');
	while (--left > 0 && num * DecimalBase <= field.largest);
	if (num < field.smallest || num > field.largest)
		return false;
	tbuf->*field.member = num - field.origin;
	return true;
}

// Reads the fields in turn until one fails; true if any was read.
template <size_t... Fields>
bool
read_template_fields(const char* digits, struct tm* tbuf, std::index_sequence<Fields...>)
{
	size_t read{0};
	bool going{true};
	((going = going && read_template_field<Fields>(digits, tbuf), read += going), ...);
	return read != 0;
}

} // namespace

// Each format is the one before it without its last conversion (except
// that none ends at the hour), so every attempt reads the same fields
// alike until the first that fails, and the shorter formats succeed; the
// record keeps what the failed attempts read before that field. So the
// fields are read in turn until one fails, and a format succeeds if the
// year was read.
bool
Vek::read_date_template(const char* digits, struct tm* tbuf)
{
	*tbuf = {};
	return read_template_fields(digits, tbuf,
	                            std::make_index_sequence<std::size(template_fields)>{});
}

/* GLib's calendar, step by step */

namespace {

constexpr int MonthsPerYear = 12;
constexpr int HoursPerDay = 24;
constexpr int MinutesPerHour = 60;
constexpr int SecondsPerMinute = 60;
constexpr int64_t SecondsPerHour = MinutesPerHour * SecondsPerMinute;
constexpr int64_t SecondsPerDay = HoursPerDay * SecondsPerHour;
constexpr int64_t UsecPerSecond = G_USEC_PER_SEC;
constexpr int64_t UsecPerDay = SecondsPerDay * UsecPerSecond;

// The years that g_date_time_new takes.
constexpr int FirstCalendarYear = 1;
constexpr int LastCalendarYear = 9999;

// GLib's day number of 1970-01-01, counting 0001-01-01 as day 1.
constexpr int64_t EpochDay = 719163;
constexpr int64_t EpochSeconds = EpochDay * SecondsPerDay;

// The instants (microseconds from 0001-01-01) and days that GLib's
// calendar holds.
constexpr int64_t LastInstant = G_GINT64_CONSTANT(1000000000000000000);
constexpr int64_t LastDay = 3652059; // 9999-12-31
constexpr int MaxShiftMonths = 120000;
constexpr int MaxShiftDays = 3660000;

constexpr int DaysPerYear = 365;
constexpr int YearsPerLeapCycle = 4;
constexpr int YearsPerCentury = 100;
constexpr int YearsPerGregorianCycle = 400;
constexpr int64_t DaysPerLeapCycle = YearsPerLeapCycle * DaysPerYear + 1;
constexpr int64_t DaysPerCentury = YearsPerCentury / YearsPerLeapCycle * DaysPerLeapCycle - 1;
constexpr int64_t DaysPerGregorianCycle =
	YearsPerGregorianCycle / YearsPerCentury * DaysPerCentury + 1;

// Days from the first of January to the first of month (1 to 12).
int
days_before_month(int year, int month)
{
	static constexpr int before[MonthsPerYear] = {
		0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334,
	};
	static constexpr int March = 3;
	return before[month - 1] + (month >= March && is_leap_year(year) ? 1 : 0);
}

// GLib's day number of a date, as its ymd_to_days counts (with C's
// division, also before the year 1).
int64_t
day_number(int year, int month, int day)
{
	const int64_t past = static_cast<int64_t>(year) - 1;
	return past * DaysPerYear + past / YearsPerLeapCycle - past / YearsPerCentury +
	       past / YearsPerGregorianCycle + days_before_month(year, month) + day;
}

// The microseconds after the epoch of a GLib instant, as INSTANT_TO_UNIX.
int64_t
instant_to_unix(int64_t instant)
{
	return instant / UsecPerSecond - EpochSeconds;
}

} // namespace

std::optional<LocalTime>
LocalTime::from_unix_usec(GTimeZone* zone, int64_t unix_usec)
{
	int64_t instant = unix_usec + EpochSeconds * UsecPerSecond;
	if (instant < 0 || instant > LastInstant)
		return std::nullopt;
	const int interval =
		g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, instant_to_unix(instant));
	instant += g_time_zone_get_offset(zone, interval) * UsecPerSecond;
	const int64_t days = instant / UsecPerDay;
	if (days < 1 || days > LastDay)
		return std::nullopt;
	return LocalTime{zone, days, instant % UsecPerDay, interval};
}

// The local time of the fields counted as if it were UTC, in seconds
// from the epoch; false where GLib refuses the fields.
static bool
calendar_seconds(int year, int month, int day, int hour, int minute, int second,
                 gint64* local)
{
	if (year < FirstCalendarYear || year > LastCalendarYear || month < 1 ||
	    month > MonthsPerYear || day < 1 || day > last_day_of_month(year, month - 1) ||
	    hour < 0 || hour >= HoursPerDay || minute < 0 || minute >= MinutesPerHour ||
	    second < 0 || second >= SecondsPerMinute)
		return false;
	*local = (day_number(year, month, day) - EpochDay) * SecondsPerDay +
	         hour * SecondsPerHour + minute * SecondsPerMinute + second;
	return true;
}

// That local time moved to where the zone's clock shows it (forward over a
// time that it skips), with the zone's interval there.
static bool
shown_local_seconds(GTimeZone* zone, int year, int month, int day, int hour, int minute,
                    int second, gint64* local, int* interval)
{
	if (!calendar_seconds(year, month, day, hour, minute, second, local))
		return false;
	*interval = g_time_zone_adjust_time(zone, G_TIME_TYPE_STANDARD, local);
	return true;
}

std::optional<LocalTime>
LocalTime::from_fields(GTimeZone* zone, int year, int month, int day, int hour, int minute,
                       int second)
{
	gint64 local{};
	int interval{};
	if (!shown_local_seconds(zone, year, month, day, hour, minute, second, &local, &interval))
		return std::nullopt;
	local += EpochSeconds;
	return LocalTime{zone, local / SecondsPerDay, local % SecondsPerDay * UsecPerSecond,
	                 interval};
}

bool
LocalTime::unix_from_fields(GTimeZone* zone, int year, int month, int day, int hour,
                            int minute, int second, int64_t* t)
{
	gint64 local{};
	int interval{};
	if (!shown_local_seconds(zone, year, month, day, hour, minute, second, &local, &interval))
		return false;
	*t = local - g_time_zone_get_offset(zone, interval);
	return true;
}

std::optional<LocalTime>
LocalTime::add_full(int months, int days, int64_t seconds) const
{
	if (months < -MaxShiftMonths || months > MaxShiftMonths)
		return std::nullopt;
	int year{}, month{}, day{};
	ymd(&year, &month, &day);
	year += months / MonthsPerYear;
	month += months % MonthsPerYear;
	if (month < 1) {
		month += MonthsPerYear;
		--year;
	} else if (month > MonthsPerYear) {
		month -= MonthsPerYear;
		++year;
	}
	day = std::min(day, last_day_of_month(year, month - 1));

	// The calendar's part in local time, then the seconds on the clock.
	gint64 local = usec_ / UsecPerSecond +
	               SecondsPerDay * (day_number(year, month, day) + days - EpochDay);
	const int shifted = g_time_zone_adjust_time(
		zone_, static_cast<GTimeType>(g_time_zone_is_dst(zone_, interval_)), &local);
	local -= g_time_zone_get_offset(zone_, shifted);
	int64_t instant = (local + EpochSeconds) * UsecPerSecond + usec_ % UsecPerSecond +
	                  seconds * UsecPerSecond;
	const int interval =
		g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, instant_to_unix(instant));
	instant += g_time_zone_get_offset(zone_, interval) * UsecPerSecond;
	return LocalTime{zone_, instant / UsecPerDay, instant % UsecPerDay, interval};
}

std::optional<LocalTime>
LocalTime::add_days(int days) const
{
	if (days < -MaxShiftDays || days > MaxShiftDays)
		return std::nullopt;
	const int64_t new_days = days_ + days;
	if (new_days < 1 || new_days > LastDay)
		return std::nullopt;

	// The same time of day on the new day, where the zone's clock shows it.
	const int64_t full = new_days * UsecPerDay + usec_;
	gint64 local = full / UsecPerSecond - EpochSeconds;
	const int interval = g_time_zone_adjust_time(
		zone_, static_cast<GTimeType>(g_time_zone_is_dst(zone_, interval_)), &local);
	const int64_t moved = (local + EpochSeconds) * UsecPerSecond + full % UsecPerSecond;
	return LocalTime{zone_, moved / UsecPerDay, moved % UsecPerDay, interval};
}

void
LocalTime::ymd(int* year, int* month, int* day) const
{
	// Whole cycles of 400, 100, 4 and 1 years from 0001-01-01; the last
	// year of a cycle of 100 or of 4 holds the cycle's leap day.
	int64_t rest = days_ - 1;
	const int64_t cycles = rest / DaysPerGregorianCycle;
	rest %= DaysPerGregorianCycle;
	const int64_t centuries = std::min<int64_t>(rest / DaysPerCentury, 3);
	rest -= centuries * DaysPerCentury;
	const int64_t leap_cycles = rest / DaysPerLeapCycle;
	rest %= DaysPerLeapCycle;
	const int64_t years = std::min<int64_t>(rest / DaysPerYear, 3);
	rest -= years * DaysPerYear;

	*year = static_cast<int>(cycles * YearsPerGregorianCycle + centuries * YearsPerCentury +
	                         leap_cycles * YearsPerLeapCycle + years + 1);
	*month = MonthsPerYear;
	while (*month > 1 && days_before_month(*year, *month) > rest)
		--*month;
	*day = static_cast<int>(rest - days_before_month(*year, *month) + 1);
}

int64_t
LocalTime::to_unix() const
{
	const int64_t offset = g_time_zone_get_offset(zone_, interval_) * UsecPerSecond;
	return instant_to_unix(days_ * UsecPerDay + usec_ - offset);
}

// The time string of a local time; a missing one (GLib's calendar refused
// the shift) and one before the epoch give the lowest time.
static std::string
time_string_of(const std::optional<LocalTime>& local)
{
	if (!local)
		return InternalDateMin;
	const auto t = local->to_unix();
	return date_to_time_t_string(t < 0 ? 0 : t);
}

// The local time now, as GLib's calendar reads the clock.
static std::optional<LocalTime>
local_now(DateReader& dates)
{
	return LocalTime::from_unix_usec(dates.zone(), g_get_real_time());
}

// The first second of the local day that now is in, or of the day after
// it; none when GLib's calendar has no such time.
static std::optional<LocalTime>
start_of_day(const LocalTime& now, GTimeZone* zone, bool next_day)
{
	int year{}, month{}, day{};
	now.ymd(&year, &month, &day);
	const auto midnight{LocalTime::from_fields(zone, year, month, day, 0, 0, 0)};
	if (!midnight || !next_day)
		return midnight;
	// Counted on the calendar, not in hours: a day with a change of
	// daylight saving time is 23 or 25 hours long.
	return midnight->add_days(1);
}

static std::string
special_date(std::string_view d, bool is_first, DateReader& dates)
{
	if (d == "now")
		return date_to_time_t_string(static_cast<int64_t>(time(nullptr)));

	if (d == "today") {
		// Midnight is found on the calendar rather than by going back the
		// hours of the day, which lands an hour off when the clock was
		// changed earlier in the day. Where midnight does not exist,
		// GLib moves it to the first second that does.
		const auto now{local_now(dates)};
		if (!now)
			return InternalDateMin;
		return time_string_of(start_of_day(*now, dates.zone(), !is_first));
	}

	return date_boundary(is_first);
}

static constexpr int DaysPerWeek = 7;

// A count that starts with a digit, as nearly all do, is read here, at a
// fraction of the call's cost; strtol, which also takes blanks and a sign,
// reads the others.
long
Vek::read_age_count(const char* begin, const char** end)
{
	if (*begin < '0' || *begin > '9') {
		char* after{};
		const long num = strtol(begin, &after, 10);
		*end = after;
		return num;
	}
	long num{0};
	const char* at = begin;
	for (; *at >= '0' && *at <= '9'; ++at)
		if (num <= MaxAgeCount) // past it the count is refused anyway
			num = num * DecimalBase + (*at - '0');
	*end = at;
	return num;
}

static std::string
delta_ymwdhMs(const std::string& expr, DateReader& dates)
{
	const char* end{};
	const long num = read_age_count(expr.c_str(), &end);
	if (num < MinAgeCount || num > MaxAgeCount || *end == '\0')
		return InternalDateMin;

	const char unit = *end;
	if (date_bytes[static_cast<unsigned char>(unit)] != DateByte::Unit)
		return InternalDateMin;

	const auto now{local_now(dates)};
	if (!now)
		return InternalDateMin;

	// As g_date_time_add_full and g_date_time_add_weeks shift them.
	const auto back = static_cast<int>(-num);
	std::optional<LocalTime> then;
	switch (unit) {
	case 'y': then = now->add_full(back * MonthsPerYear, 0, 0); break;
	case 'm': then = now->add_full(back, 0, 0); break;
	case 'w': then = now->add_days(back * DaysPerWeek); break;
	case 'd': then = now->add_full(0, back, 0); break;
	case 'h': then = now->add_full(0, 0, back * SecondsPerHour); break;
	case 'M': then = now->add_full(0, 0, back * SecondsPerMinute); break;
	case 's': then = now->add_full(0, 0, back); break;
	default: break;
	}
	return time_string_of(then);
}


// The template of an absolute date with the digits of text written over
// its start; false when text holds a unit letter, which makes it a
// relative age instead. One pass for both: every date bound asks.
static bool
fill_date_template(std::string_view text, bool is_first, char (&filled)[DateTemplateDigits + 1])
{
	memcpy(filled, is_first ? UserDateMin : UserDateMax, sizeof filled);
	size_t next = 0;
	for (const char c : text) {
		const DateByte kind = date_bytes[static_cast<unsigned char>(c)];
		if (kind == DateByte::Unit)
			return false;
		if (kind == DateByte::Digit && next != DateTemplateDigits)
			filled[next++] = c;
	}
	return true;
}

// The time string of the absolute date in the filled template.
static std::string
absolute_date(const char (&filled)[DateTemplateDigits + 1], bool is_first, DateReader& dates)
{
	struct tm tbuf;
	if (!read_date_template(filled, &tbuf))
		return date_boundary(is_first);

	fixup_month(&tbuf);

	int64_t t{};
	if (!dates.unix_from_fields(tbuf.tm_year + TmYearOrigin, tbuf.tm_mon + 1, tbuf.tm_mday,
	                            tbuf.tm_hour, tbuf.tm_min, tbuf.tm_sec, &t)) {
		g_log(nullptr, G_LOG_LEVEL_WARNING, "invalid %s date '%s'",
		      is_first ? "lower" : "upper", filled);
		return date_boundary(is_first);
	}
	if (t < 0 || t > FixedWidthMax)
		return date_boundary(is_first);
	return date_to_time_t_string(t);
}

bool
DateReader::unix_from_fields(int year, int month, int day, int hour, int minute, int second,
                             int64_t* t)
{
	GTimeZone* const local = zone();
	if (!fixed_offset_)
		return LocalTime::unix_from_fields(local, year, month, day, hour, minute, second, t);
	// One offset for all time: the clock skips nothing.
	gint64 seconds{};
	if (!calendar_seconds(year, month, day, hour, minute, second, &seconds))
		return false;
	*t = seconds - *fixed_offset_;
	return true;
}

bool
Vek::has_relative_unit(std::string_view text)
{
	for (const char c : text)
		if (date_bytes[static_cast<unsigned char>(c)] == DateByte::Unit)
			return true;
	return false;
}

std::string
DateReader::time_t_string(const std::string& dstr, bool is_first)
{
	const std::string_view text{dstr};
	if (text.empty())
		return date_boundary(is_first);
	if (text == "today" || text == "now")
		return special_date(text, is_first, *this);
	char filled[DateTemplateDigits + 1];
	if (!fill_date_template(text, is_first, filled))
		return delta_ymwdhMs(dstr, *this);
	return absolute_date(filled, is_first, *this);
}

std::string
Vek::date_to_time_t_string(const std::string& dstr, bool is_first)
{
	DateReader dates;
	return dates.time_t_string(dstr, is_first);
}
