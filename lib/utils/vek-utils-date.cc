// Date expressions: a user's absolute date, relative age, "today" or "now"
// as the ten-digit time string of a range bound, in the local time zone.
// The reader says how it read each bound; date_to_time_t_string is the
// reader and the warning on a date that GLib's calendar refuses.
#include "vek-utils.hh"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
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

// The counts an age may have; others are refused as typing errors.
static constexpr long MinAgeCount = 1;
static constexpr long MaxAgeCount = 9999;

// An absolute date is YYYYMMDDHHMMSS or a start of it; its digits may come
// in groups with separators between them.
static constexpr size_t YearDigits = 4;
static constexpr size_t PartDigits = 2;
// The template's digits up to the end of the day.
static constexpr size_t DayEndDigits = YearDigits + 2 * PartDigits;

// What each byte is to a date expression: a digit of an absolute date, the
// letter of a relative age's unit, another letter (which makes an absolute
// date no date; the T of ISO 8601 is none), or a separator.
enum class DateByte : unsigned char { Separator, Digit, Unit, Letter };

static constexpr auto date_bytes = [] {
	std::array<DateByte, UCHAR_MAX + 1> kinds{};
	for (char letter = 'a'; letter <= 'z'; ++letter) {
		kinds[static_cast<unsigned char>(letter)] = DateByte::Letter;
		kinds[static_cast<unsigned char>(letter - 'a' + 'A')] = DateByte::Letter;
	}
	kinds[static_cast<unsigned char>('T')] = DateByte::Separator;
	for (char digit = '0'; digit <= '9'; ++digit)
		kinds[static_cast<unsigned char>(digit)] = DateByte::Digit;
	for (const char* unit = RelativeUnits; *unit; ++unit)
		kinds[static_cast<unsigned char>(*unit)] = DateByte::Unit;
	return kinds;
}();

static DateByte
date_byte(char c)
{
	return date_bytes[static_cast<unsigned char>(c)];
}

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
			tz_set_ = tz != nullptr;
			tz_ = tz ? tz : "";
		}
		return zone_;
	}

private:
	bool is_for(const char* tz) const
	{
		return zone_ && (tz ? tz_set_ && strcmp(tz_.c_str(), tz) == 0 : !tz_set_);
	}

	GTimeZone* zone_{};
	bool tz_set_{};  // whether TZ was set when zone_ was made
	std::string tz_; // and to what
};

// Owns a GDateTime; GLib's calendar gives none where it has no such time.
struct DateTime {
	explicit DateTime(GDateTime* dt) : dt{dt} {}
	DateTime(const DateTime&) = delete;
	DateTime& operator=(const DateTime&) = delete;
	~DateTime()
	{
		if (dt)
			g_date_time_unref(dt);
	}
	GDateTime* const dt;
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
	if (!zone_)
		zone_ = g_time_zone_ref(local_zone().get());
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
// true when it changed the day.
static bool
fixup_month(struct tm* tbuf)
{
	const int last = last_day_of_month(tbuf->tm_year + TmYearOrigin, tbuf->tm_mon);
	if (tbuf->tm_mday <= last)
		return false;
	// The last second of the month's last day.
	tbuf->tm_mday = last;
	tbuf->tm_hour = 23;
	tbuf->tm_min = 59;
	tbuf->tm_sec = 59;
	return true;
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

// How far the fields were read.
struct TemplateRead {
	size_t fields{0};       // read before the first that failed
	size_t exact_digits{0}; // of the leading fields that took all their digits
	bool exact{true};       // whether each field so far took all its digits
	bool going{true};       // whether no field has failed yet
};

// The number of field Field at the start of digits, which then points
// past it, stored in tbuf; false when strptime would refuse it. The fields
// of a template never take more digits than it has. Made for each field,
// so that its bounds are constants and its digits a straight line.
template <size_t Field>
void
read_template_field(const char*& digits, struct tm* tbuf, TemplateRead& read)
{
	constexpr const TemplateField& field = template_fields[Field];
	if (!read.going)
		return;
	int num{0};
	int left{field.width};
	do
		num = num * DecimalBase + (*digits++ - '0');
	while (--left > 0 && num * DecimalBase <= field.largest);
	if (num < field.smallest || num > field.largest) {
		read.going = false;
		return;
	}
	tbuf->*field.member = num - field.origin;
	++read.fields;
	read.exact = read.exact && left == 0;
	if (read.exact)
		read.exact_digits += field.width;
}

// Reads the fields in turn until one fails.
template <size_t... Fields>
TemplateRead
read_template_fields(const char* digits, struct tm* tbuf, std::index_sequence<Fields...>)
{
	TemplateRead read;
	(read_template_field<Fields>(digits, tbuf, read), ...);
	return read;
}

} // namespace

// Each format is the one before it without its last conversion (except
// that none ends at the hour), so every attempt reads the same fields
// alike until the first that fails, and the shorter formats succeed; the
// record keeps what the failed attempts read before that field. So the
// fields are read in turn until one fails, and a format succeeds if the
// year was read.
bool
Vek::read_date_template(const char* digits, struct tm* tbuf, size_t* exact_digits)
{
	*tbuf = {};
	const auto read = read_template_fields(
		digits, tbuf, std::make_index_sequence<std::size(template_fields)>{});
	if (exact_digits)
		*exact_digits = read.exact_digits;
	return read.fields != 0;
}

// The time string of a local time, none when GLib's calendar has no such
// time; a time before the epoch gives the lowest time.
static std::string
time_string_of(const DateTime& local)
{
	if (!local.dt)
		return InternalDateMin;
	const auto t = g_date_time_to_unix(local.dt);
	return date_to_time_t_string(t < 0 ? 0 : t);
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
		// GLib moves it to the first second that does; the day after is
		// counted on the calendar, as a day with a change of daylight
		// saving time is 23 or 25 hours long.
		const DateTime now{g_date_time_new_now(dates.zone())};
		if (!now.dt)
			return InternalDateMin;
		int year{}, month{}, day{};
		g_date_time_get_ymd(now.dt, &year, &month, &day);
		const DateTime midnight{g_date_time_new(dates.zone(), year, month, day, 0, 0, 0)};
		if (is_first || !midnight.dt)
			return time_string_of(midnight);
		return time_string_of(DateTime{g_date_time_add_days(midnight.dt, 1)});
	}

	return date_boundary(is_first);
}

// A count that starts with a digit, as nearly all do, is read here, at a
// fraction of the call's cost; strtol, which also takes blanks and a sign,
// reads the others. Past MaxAgeCount the count is some larger number: such
// counts are refused whatever they are.
static long
read_age_count(const char* begin, const char** end)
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
		if (num <= MaxAgeCount)
			num = num * DecimalBase + (*at - '0');
	*end = at;
	return num;
}

// Whether text is an age as typed: digits and the unit's letter alone.
static bool
is_plain_age(std::string_view text)
{
	if (text.size() < 2)
		return false;
	for (size_t i = 0; i + 1 < text.size(); ++i)
		if (date_byte(text[i]) != DateByte::Digit)
			return false;
	return true;
}

static BoundReading
delta_ymwdhMs(const std::string& expr, DateReader& dates)
{
	const char* end{};
	const long num = read_age_count(expr.c_str(), &end);
	if (num < MinAgeCount || num > MaxAgeCount || *end == '\0')
		return {InternalDateMin, Reading::NoDate};

	const char unit = *end;
	if (date_byte(unit) != DateByte::Unit)
		return {InternalDateMin, Reading::NoDate};

	BoundReading reading;
	if (!is_plain_age(expr)) {
		reading.reading = Reading::ReadAs;
		reading.read_as = std::to_string(num) + unit;
	}

	const DateTime now{g_date_time_new_now(dates.zone())};
	if (!now.dt) {
		reading.bound = InternalDateMin;
		return reading;
	}
	const auto back = static_cast<int>(-num);
	GDateTime* then{};
	switch (unit) {
	case 'y': then = g_date_time_add_full(now.dt, back, 0, 0, 0, 0, 0); break;
	case 'm': then = g_date_time_add_full(now.dt, 0, back, 0, 0, 0, 0); break;
	case 'w': then = g_date_time_add_weeks(now.dt, back); break;
	case 'd': then = g_date_time_add_full(now.dt, 0, 0, back, 0, 0, 0); break;
	case 'h': then = g_date_time_add_full(now.dt, 0, 0, 0, back, 0, 0); break;
	case 'M': then = g_date_time_add_full(now.dt, 0, 0, 0, 0, back, 0); break;
	case 's': then = g_date_time_add_full(now.dt, 0, 0, 0, 0, 0, back); break;
	default: break;
	}
	reading.bound = time_string_of(DateTime{then});
	return reading;
}

namespace {

// The template of an absolute date with the digits of a text written over
// its start, and how the text's digits were grouped.
struct FilledTemplate {
	char digits[DateTemplateDigits + 1];
	size_t typed{0};       // the digits of the text, also those past the template
	size_t first_group{0}; // the digits of the first group
	bool odd_group{false}; // whether some group has an odd count
	bool letter{false};    // whether the text holds a letter
};

} // namespace

// The template filled from text; false when text holds a unit letter,
// which makes it a relative age instead. One pass for both: every date
// bound asks.
static bool
fill_date_template(std::string_view text, bool is_first, FilledTemplate& filled)
{
	memcpy(filled.digits, is_first ? UserDateMin : UserDateMax, sizeof filled.digits);
	size_t group{0};
	const auto end_group = [&] {
		if (filled.first_group == 0)
			filled.first_group = group;
		filled.odd_group = filled.odd_group || group % PartDigits != 0;
		group = 0;
	};
	for (const char c : text) {
		switch (date_byte(c)) {
		case DateByte::Unit: return false;
		case DateByte::Digit:
			if (filled.typed < DateTemplateDigits)
				filled.digits[filled.typed] = c;
			++filled.typed;
			++group;
			break;
		case DateByte::Letter: filled.letter = true; break;
		case DateByte::Separator:
			if (group != 0)
				end_group();
			break;
		}
	}
	if (group != 0)
		end_group();
	return true;
}

// What the grouping of the digits makes of the text, before any of its
// values is looked at.
static Reading
grouping_of(const FilledTemplate& filled)
{
	if (filled.letter || filled.first_group == 0)
		return Reading::NoDate;
	if (filled.first_group < YearDigits)
		return Reading::ShortYear;
	if (filled.typed > DateTemplateDigits)
		return Reading::TooManyDigits;
	if (filled.odd_group)
		return Reading::OddPart;
	return Reading::AsTyped;
}

static int
typed_year(const FilledTemplate& filled)
{
	int year{0};
	for (size_t i = 0; i != YearDigits; ++i)
		year = year * DecimalBase + (filled.digits[i] - '0');
	return year;
}

// How a date whose digits are grouped as a date was read: changed is
// whether the calendar took a typed part otherwise than typed.
static Reading
values_reading(const FilledTemplate& filled, bool changed, bool fits, int64_t t)
{
	if (fits)
		return changed ? Reading::DoesNotExist : Reading::AsTyped;
	const int year{typed_year(filled)};
	if (year < FirstBoundYear || year > LastBoundYear)
		return Reading::YearOutside;
	if (changed)
		return Reading::DoesNotExist;
	return t < 0 ? Reading::BeforeFirstTime : Reading::AfterLastTime;
}

// The time string of the absolute date in the filled template.
static BoundReading
absolute_date(const FilledTemplate& filled, bool is_first, DateReader& dates)
{
	BoundReading reading{{}, grouping_of(filled)};
	struct tm tbuf;
	size_t exact_digits{0};
	if (!read_date_template(filled.digits, &tbuf, &exact_digits)) {
		reading.bound = date_boundary(is_first);
		if (reading.reading == Reading::AsTyped)
			reading.reading = Reading::DoesNotExist;
		return reading;
	}

	const bool day_changed = fixup_month(&tbuf);
	const DateTime local{g_date_time_new(dates.zone(), tbuf.tm_year + TmYearOrigin,
	                                     tbuf.tm_mon + 1, tbuf.tm_mday, tbuf.tm_hour,
	                                     tbuf.tm_min, tbuf.tm_sec)};
	const int64_t t = local.dt ? g_date_time_to_unix(local.dt) : 0;
	const bool fits = local.dt && t >= 0 && t <= FixedWidthMax;
	if (!local.dt)
		reading.refused = filled.digits;
	reading.bound = fits ? date_to_time_t_string(t) : date_boundary(is_first);

	if (reading.reading == Reading::AsTyped) {
		const bool changed = exact_digits < filled.typed ||
		                     (day_changed && filled.typed >= DayEndDigits) || !local.dt;
		reading.reading = values_reading(filled, changed, fits, t);
	}
	return reading;
}

void
Vek::log_refused_date(const BoundReading& reading, bool is_first)
{
	if (!reading.refused.empty())
		g_log(nullptr, G_LOG_LEVEL_WARNING, "invalid %s date '%s'",
		      is_first ? "lower" : "upper", reading.refused.c_str());
}

BoundReading
DateReader::read(const std::string& dstr, bool is_first)
{
	const std::string_view text{dstr};
	if (text.empty())
		return {date_boundary(is_first)};
	if (text == "today" || text == "now")
		return {special_date(text, is_first, *this)};
	FilledTemplate filled;
	if (!fill_date_template(text, is_first, filled))
		return delta_ymwdhMs(dstr, *this);
	return absolute_date(filled, is_first, *this);
}

std::string
DateReader::time_t_string(const std::string& dstr, bool is_first)
{
	auto reading{read(dstr, is_first)};
	log_refused_date(reading, is_first);
	return std::move(reading.bound);
}

std::string
Vek::date_to_time_t_string(const std::string& dstr, bool is_first)
{
	DateReader dates;
	return dates.time_t_string(dstr, is_first);
}
