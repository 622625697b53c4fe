// Date expressions: a user's absolute date, relative age, "today" or "now"
// as the ten-digit time string of a range bound, in the local time zone.
#include "vek-utils.hh"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vek-utils-fixed-width.hh"

using namespace Vek;

// Digits of an absolute date, year (4), month, day, hour, minute, second
// (2 each); the user's digits overwrite the start, the rest fills the
// period's first or last second.
static constexpr const char* UserDateMin = "19700101000000";
static constexpr const char* UserDateMax = "29991231235959";

// Tried in this order, so that a field that does not exist (hour 25, month
// 13) makes the date fall back to the coarser formats.
static constexpr const char* UserDateFormats[] = {
	"%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d", "%Y%m", "%Y",
};

// The unit letters of a relative age; any of them makes an expression
// relative.
static constexpr const char* RelativeUnits = "ymdwhMs";

// Relative ages beyond this count are refused as typing errors.
static constexpr long MaxRelativeCount = 9999;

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

// The local zone (a new reference), looked up once per value of TZ: GLib
// looks it up on every call when TZ is unset, reading /etc/localtime each
// time. As with the C library's local time, a change of the system's zone
// file is seen by the processes started after it.
static GTimeZone*
local_zone()
{
	static std::mutex lock;
	static GTimeZone* zone{};
	static bool zone_tz_set{};  // whether TZ was set when zone was made
	static std::string zone_tz; // and to what

	const char* tz = g_getenv("TZ");
	const std::lock_guard<std::mutex> guard{lock};
	const bool current = zone && (tz ? zone_tz_set && zone_tz == tz : !zone_tz_set);
	if (!current) {
		if (zone)
			g_time_zone_unref(zone);
		zone = new_local_zone(tz);
		zone_tz_set = tz != nullptr;
		zone_tz = tz ? tz : "";
	}
	return g_time_zone_ref(zone);
}

static GDateTime*
now_local()
{
	g_autoptr(GTimeZone) zone = local_zone();
	return g_date_time_new_now(zone);
}

static GDateTime*
new_local(int year, int month, int day, int hour, int minute, double seconds)
{
	g_autoptr(GTimeZone) zone = local_zone();
	return g_date_time_new(zone, year, month, day, hour, minute, seconds);
}

static std::string
date_boundary(bool is_first)
{
	return is_first ? InternalDateMin : InternalDateMax;
}

// The time string of dt, which is released; a missing time (GLib's
// calendar refused the shift) gives the lowest time.
static std::string
take_time_string(GDateTime* dt)
{
	if (!dt)
		return InternalDateMin;
	const auto t = g_date_time_to_unix(dt);
	g_date_time_unref(dt);
	return date_to_time_t_string(t < 0 ? 0 : t);
}

// The first second of the local day that dt is in, or of the day after it;
// nullptr when GLib's calendar has no such time.
static GDateTime*
start_of_day(GDateTime* dt, bool next_day)
{
	int year{}, month{}, day{};
	g_date_time_get_ymd(dt, &year, &month, &day);
	GDateTime* midnight = new_local(year, month, day, 0, 0, 0);
	if (!midnight || !next_day)
		return midnight;
	// Counted on the calendar, not in hours: a day with a change of
	// daylight saving time is 23 or 25 hours long.
	GDateTime* next = g_date_time_add_days(midnight, 1);
	g_date_time_unref(midnight);
	return next;
}

static std::string
special_date(const std::string& d, bool is_first)
{
	if (d == "now")
		return date_to_time_t_string(static_cast<int64_t>(time(nullptr)));

	if (d == "today") {
		// Midnight is found on the calendar rather than by going back the
		// hours of the day, which lands an hour off when the clock was
		// changed earlier in the day. Where midnight does not exist,
		// GLib moves it to the first second that does.
		GDateTime* now = now_local();
		if (!now)
			return InternalDateMin;
		GDateTime* start = start_of_day(now, !is_first);
		g_date_time_unref(now);
		return take_time_string(start);
	}

	return date_boundary(is_first);
}

static std::string
delta_ymwdhMs(const std::string& expr)
{
	const char* const begin = expr.c_str();
	char* end{};
	// strtol saturates out of range, which the bound check then refuses.
	const long num = strtol(begin, &end, 10);
	if (num < 1 || num > MaxRelativeCount || *end == '\0')
		return InternalDateMin;

	const char unit = *end;
	if (!strchr(RelativeUnits, unit))
		return InternalDateMin;

	GDateTime* now = now_local();
	if (!now)
		return InternalDateMin;

	const auto back = static_cast<int>(-num);
	GDateTime* then{};
	switch (unit) {
	case 'y': then = g_date_time_add_full(now, back, 0, 0, 0, 0, 0); break;
	case 'm': then = g_date_time_add_full(now, 0, back, 0, 0, 0, 0); break;
	case 'w': then = g_date_time_add_weeks(now, back); break;
	case 'd': then = g_date_time_add_full(now, 0, 0, back, 0, 0, 0); break;
	case 'h': then = g_date_time_add_full(now, 0, 0, 0, back, 0, 0); break;
	case 'M': then = g_date_time_add_full(now, 0, 0, 0, 0, back, 0); break;
	case 's': then = g_date_time_add_full(now, 0, 0, 0, 0, 0, back); break;
	default: break;
	}
	g_date_time_unref(now);
	return take_time_string(then);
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

// The template with the digits of dstr written over its start.
static std::string
fill_date_template(const std::string& dstr, bool is_first)
{
	std::string filled{is_first ? UserDateMin : UserDateMax};
	size_t next = 0;
	for (size_t i = 0; i != dstr.size() && next != filled.size(); ++i)
		if (g_ascii_isdigit(dstr[i]))
			filled[next++] = dstr[i];
	return filled;
}

static bool
read_date_fields(const std::string& text, struct tm* tbuf)
{
	*tbuf = {};
	// Every attempt writes into the same record: the fields that the
	// successful format does not read stay as earlier attempts left them.
	for (const char* frm : UserDateFormats)
		if (strptime(text.c_str(), frm, tbuf))
			return true;
	return false;
}

static std::string
absolute_date(const std::string& dstr, bool is_first)
{
	const auto filled{fill_date_template(dstr, is_first)};
	struct tm tbuf;
	if (!read_date_fields(filled, &tbuf))
		return date_boundary(is_first);

	fixup_month(&tbuf);

	GDateTime* dt = new_local(tbuf.tm_year + TmYearOrigin, tbuf.tm_mon + 1, tbuf.tm_mday,
	                          tbuf.tm_hour, tbuf.tm_min, static_cast<double>(tbuf.tm_sec));
	if (!dt) {
		g_log(nullptr, G_LOG_LEVEL_WARNING, "invalid %s date '%s'",
		      is_first ? "lower" : "upper", filled.c_str());
		return date_boundary(is_first);
	}
	const auto t = g_date_time_to_unix(dt);
	g_date_time_unref(dt);

	if (t < 0 || t > FixedWidthMax)
		return date_boundary(is_first);
	return date_to_time_t_string(t);
}

std::string
Vek::date_to_time_t_string(const std::string& dstr, bool is_first)
{
	if (dstr.empty())
		return date_boundary(is_first);
	if (dstr == "today" || dstr == "now")
		return special_date(dstr, is_first);
	if (dstr.find_first_of(RelativeUnits) != std::string::npos)
		return delta_ymwdhMs(dstr);
	return absolute_date(dstr, is_first);
}


