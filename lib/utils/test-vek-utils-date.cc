// Date expressions: absolute dates in the zone of the TZ the test runs under
// (UTC, or Europe/Amsterdam for daylight saving time), relative ages, today
// and now against the clock, and today on a day whose clock is changed; and
// the steps of reading an absolute date against the library calls that they
// stand in for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <glib.h>

#include "test-date-template.hh"
#include "test-support.hh"
#include "vek-utils-date-parts.hh"
#include "vek-utils.hh"

using namespace Vek;

static constexpr const char* Utc = "UTC";
static constexpr const char* Amsterdam = "Europe/Amsterdam";

struct AbsoluteCase {
	const char* zone; // the TZ that expected is for
	const char* name;
	const char* expr;
	bool is_first;
	const char* expected;
	const char* warning; // the expected warning, if any
};

static const AbsoluteCase absolute_cases[] = {
	// Open bounds
	{Utc, "empty-lower", "", true, "0000000000", nullptr},
	{Utc, "empty-upper", "", false, "9999999999", nullptr},

	// Periods: a year, a month, a day, a minute
	{Utc, "year-lower", "2020", true, "1577836800", nullptr},
	{Utc, "year-upper", "2020", false, "1609459199", nullptr},
	{Utc, "month-lower", "202002", true, "1580515200", nullptr},
	{Utc, "leap-february-upper", "202002", false, "1583020799", nullptr},
	{Utc, "february-upper", "202102", false, "1614556799", nullptr},
	{Utc, "century-february-upper", "210002", false, "4107542399", nullptr},
	{Utc, "400-year-february-upper", "200002", false, "0951868799", nullptr},
	{Utc, "april-upper", "202004", false, "1588291199", nullptr},
	{Utc, "day-lower", "20200115", true, "1579046400", nullptr},
	{Utc, "day-upper", "20200115", false, "1579132799", nullptr},
	{Utc, "separators-skipped-lower", "2020-01-15", true, "1579046400", nullptr},
	{Utc, "separators-skipped-upper", "2020-01-15", false, "1579132799", nullptr},
	{Utc, "minute-lower", "2020-01-15 10:30", true, "1579084200", nullptr},
	{Utc, "minute-upper", "2020-01-15 10:30", false, "1579084259", nullptr},
	{Utc, "second", "2020-01-15 10:30:15", true, "1579084215", nullptr},
	{Utc, "more-than-14-digits", "20200115103015999", false, "1579084215", nullptr},
	{Utc, "punctuation-around-digits", "(2020)", true, "1577836800", nullptr},

	// Fields that do not exist fall back to a coarser format
	{Utc, "hour-25-lower", "2020011525", true, "1579046400", nullptr},
	{Utc, "hour-25-upper", "2020011525", false, "1579046400", nullptr},
	{Utc, "day-31-in-april-clamped", "20200431", true, "1588291199", nullptr},
	{Utc, "month-13-lower", "202013", true, "0000000000", "invalid lower date '20201301000000'"},
	{Utc, "month-13-upper", "202013", false, "9999999999", "invalid upper date '20201331235959'"},
	{Utc, "month-00", "2020-00", false, "9999999999", "invalid upper date '20200031235959'"},

	// Outside what ten digits and the epoch hold
	{Utc, "before-epoch-lower", "1969", true, "0000000000", nullptr},
	{Utc, "before-epoch-upper", "1969", false, "9999999999", nullptr},
	{Utc, "epoch", "1970", true, "0000000000", nullptr},
	{Utc, "last-ten-digit-second", "22861120174639", true, "9999999999", nullptr},
	{Utc, "first-eleven-digit-second", "22861120174640", true, "0000000000", nullptr},
	{Utc, "no-unit-letter-is-absolute", "5x", true, "0000000000", nullptr},
	{Utc, "no-unit-letter-is-absolute-upper", "5x", false, "9999999999", nullptr},

	// Local time with daylight saving time
	{Amsterdam, "year-lower", "2020", true, "1577833200", nullptr},
	{Amsterdam, "year-upper", "2020", false, "1609455599", nullptr},
	{Amsterdam, "summer-day-lower", "20200701", true, "1593554400", nullptr},
	{Amsterdam, "summer-day-upper", "20200701", false, "1593640799", nullptr},
	{Amsterdam, "short-day-lower", "20200329", true, "1585436400", nullptr},
	{Amsterdam, "short-day-upper", "20200329", false, "1585519199", nullptr},
	{Amsterdam, "long-day-lower", "20201025", true, "1603576800", nullptr},
	{Amsterdam, "long-day-upper", "20201025", false, "1603666799", nullptr},
	{Amsterdam, "skipped-time-moves-forward", "202003290230", true, "1585443600", nullptr},
	{Amsterdam, "epoch-is-before-local-1970", "1970", true, "0000000000", nullptr},
	{Amsterdam, "epoch-year-upper", "1970", false, "0031532399", nullptr},
	{Amsterdam, "month-13", "202013", true, "0000000000", "invalid lower date '20201301000000'"},
};

static void
test_absolute(gconstpointer data)
{
	const auto& tcase = *static_cast<const AbsoluteCase*>(data);
	if (tcase.warning)
		g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, tcase.warning);
	const auto str{date_to_time_t_string(tcase.expr, tcase.is_first)};
	g_test_assert_expected_messages();
	g_assert_cmpstr(str.c_str(), ==, tcase.expected);
}

// How the reader read a bound, in the zone that it is for: what the mail
// processor's notes say.
struct ReadingCase {
	const char* zone;
	const char* name;
	const char* expr;
	bool is_first;
	Reading reading;
	const char* read_as;
	const char* refused;
};

static const ReadingCase reading_cases[] = {
	{Utc, "empty", "", false, Reading::AsTyped, "", ""},
	{Utc, "day", "2020-01-15", true, Reading::AsTyped, "", ""},
	{Utc, "upper-template-day-clamped", "2021-04", false, Reading::AsTyped, "", ""},
	{Utc, "typed-day-clamped", "2021-04-31", true, Reading::DoesNotExist, "", ""},
	{Utc, "hour-falls-back", "2020011524", false, Reading::DoesNotExist, "", ""},
	{Utc, "month-13", "202013", true, Reading::DoesNotExist, "", "20201301000000"},
	{Utc, "second-60", "20201231235960", true, Reading::DoesNotExist, "", "20201231235960"},
	{Utc, "year-before", "1969", true, Reading::YearOutside, "", ""},
	{Utc, "year-0", "0000", true, Reading::YearOutside, "", "00000101000000"},
	{Utc, "end-past-ten-digits", "2286", false, Reading::AfterLastTime, "", ""},
	{Utc, "start-within-ten-digits", "2286", true, Reading::AsTyped, "", ""},
	{Utc, "short-year", "20", true, Reading::ShortYear, "", ""},
	{Utc, "odd-first-group", "20201", true, Reading::OddPart, "", ""},
	{Utc, "too-many-digits", "202001011200001", true, Reading::TooManyDigits, "", ""},
	{Utc, "letter", "2020x", true, Reading::NoDate, "", ""},
	{Utc, "age", "3d", true, Reading::AsTyped, "", ""},
	{Utc, "age-with-text", " +3days", true, Reading::ReadAs, "3d", ""},
	{Utc, "bad-age", "0d", true, Reading::NoDate, "", ""},
	{Utc, "today", "today", false, Reading::AsTyped, "", ""},
	{Amsterdam, "local-1970-before-epoch", "1970", true, Reading::BeforeFirstTime, "", ""},
	{Amsterdam, "local-1970-end", "1970", false, Reading::AsTyped, "", ""},
};

static void
test_reading(gconstpointer data)
{
	const auto& tcase = *static_cast<const ReadingCase*>(data);
	DateReader dates;
	const auto reading{dates.read(tcase.expr, tcase.is_first)};
	g_assert_cmpint(static_cast<int>(reading.reading), ==, static_cast<int>(tcase.reading));
	g_assert_cmpstr(reading.read_as.c_str(), ==, tcase.read_as);
	g_assert_cmpstr(reading.refused.c_str(), ==, tcase.refused);
	// The same bound as the helper, which logs what the reader refused.
	if (*tcase.refused)
		g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, "invalid * date '*'");
	const auto bound{date_to_time_t_string(tcase.expr, tcase.is_first)};
	g_test_assert_expected_messages();
	g_assert_cmpstr(reading.bound.c_str(), ==, bound.c_str());
}

struct NumberCase {
	const char* name;
	int64_t t;
	const char* expected;
};

static const NumberCase number_cases[] = {
	{"zero", 0, "0000000000"},
	{"padded", 12345, "0000012345"},
	{"every-place", 1234567890, "1234567890"},
	{"across-the-halves", 100001, "0000100001"},
	{"negative", -5, "-000000005"},
	{"largest", 9999999999, "9999999999"},
	// Cutting an eleventh digit off would give a time ten times too early.
	{"eleven-digits", 12345678901, "9999999999"},
	{"first-eleven-digits", 10000000000, "9999999999"},
	{"int64-max", std::numeric_limits<int64_t>::max(), "9999999999"},
	{"int64-min-keeps-ten-chars", std::numeric_limits<int64_t>::min(), "-922337203"},
};

static void
test_number(gconstpointer data)
{
	const auto& tcase = *static_cast<const NumberCase*>(data);
	const auto str{date_to_time_t_string(tcase.t)};
	g_assert_cmpstr(str.c_str(), ==, tcase.expected);
}

// A relative age and the calendar shift it stands for.
struct RelativeCase {
	const char* name;
	const char* expr;
	int years, months, days, hours, minutes, seconds;
};

static const RelativeCase relative_cases[] = {
	{"days", "3d", 0, 0, -3, 0, 0, 0},
	{"weeks", "2w", 0, 0, -14, 0, 0, 0},
	{"months", "6m", 0, -6, 0, 0, 0, 0},
	{"years", "1y", -1, 0, 0, 0, 0, 0},
	{"hours", "12h", 0, 0, 0, -12, 0, 0},
	{"minutes", "10M", 0, 0, 0, 0, -10, 0},
	{"seconds", "30s", 0, 0, 0, 0, 0, -30},
	{"largest-count", "9999d", 0, 0, -9999, 0, 0, 0},
	{"leading-zeros", "00009999d", 0, 0, -9999, 0, 0, 0},
	{"text-after-unit-ignored", "3d ago", 0, 0, -3, 0, 0, 0},
	{"leading-blank-and-sign", " +3d", 0, 0, -3, 0, 0, 0},
};

static int64_t
parse_time_string(const std::string& str)
{
	g_assert_cmpuint(str.size(), ==, 10);
	return g_ascii_strtoll(str.c_str(), nullptr, 10);
}

static int64_t
shifted(int64_t t, const RelativeCase& tcase)
{
	GDateTime* dt = g_date_time_new_from_unix_local(t);
	GDateTime* then = g_date_time_add_full(dt, tcase.years, tcase.months, tcase.days,
	                                       tcase.hours, tcase.minutes, tcase.seconds);
	g_date_time_unref(dt);
	// A shift off the calendar, or before the epoch, is the lowest time.
	if (!then)
		return 0;
	const auto result = g_date_time_to_unix(then);
	g_date_time_unref(then);
	return result < 0 ? 0 : result;
}

static void
test_relative(gconstpointer data)
{
	const auto& tcase = *static_cast<const RelativeCase*>(data);
	for (const bool is_first : {true, false}) {
		const int64_t before = time(nullptr);
		const auto t = parse_time_string(date_to_time_t_string(tcase.expr, is_first));
		const int64_t after = time(nullptr);
		// The call reads the clock in microseconds and truncates.
		g_assert_cmpint(t, >=, shifted(before, tcase));
		g_assert_cmpint(t, <=, shifted(after + 1, tcase));
	}
}

struct BadRelativeCase {
	const char* name;
	const char* expr;
};

// Each holds a unit letter, so it is read as a relative age, and fails.
static const BadRelativeCase bad_relative_cases[] = {
	{"zero", "0d"},
	{"too-many", "10000d"},
	{"no-number", "d"},
	{"blank-before-unit", "5 d"},
	{"negative", "-3d"},
	{"unknown-unit", "3q days"},
	{"overflowing-number", "99999999999999999999999d"},
	{"word", "yesterday"},
	{"unit-letter-in-a-word", "from 2020"},
	// Past the digits that an absolute date takes, a unit letter still
	// makes the expression relative.
	{"unit-letter-after-the-template", "2020011500000000d"},
	{"case-matters", "Today"},
	{"now-with-blank", "now "},
};

static void
test_bad_relative(gconstpointer data)
{
	const auto& tcase = *static_cast<const BadRelativeCase*>(data);
	for (const bool is_first : {true, false}) {
		const auto str{date_to_time_t_string(tcase.expr, is_first)};
		g_assert_cmpstr(str.c_str(), ==, "0000000000");
	}
}

static void
test_now()
{
	for (const bool is_first : {true, false}) {
		const int64_t before = time(nullptr);
		const auto t = parse_time_string(date_to_time_t_string("now", is_first));
		const int64_t after = time(nullptr);
		g_assert_cmpint(t, >=, before);
		g_assert_cmpint(t, <=, after);
	}
}

// The local calendar day of t, as a number that orders days.
static int64_t
local_day(int64_t t)
{
	GDateTime* dt = g_date_time_new_from_unix_local(t);
	int year{}, month{}, day{};
	g_date_time_get_ymd(dt, &year, &month, &day);
	g_date_time_unref(dt);
	static constexpr int DaysPerMonthSlot = 32;
	static constexpr int MonthsPerYearSlot = 13;
	return (static_cast<int64_t>(year) * MonthsPerYearSlot + month) * DaysPerMonthSlot + day;
}

// today is the first second of the current local day (lower bound) or of
// the next one (upper bound): the second before it is on an earlier day.
static void
check_today(bool is_first)
{
	const int64_t before = time(nullptr);
	const auto t = parse_time_string(date_to_time_t_string("today", is_first));
	const int64_t after = time(nullptr);

	if (local_day(before) != local_day(after)) {
		g_test_skip("the day changed during the call");
		return;
	}
	const auto today = local_day(before);
	if (is_first) {
		g_assert_cmpint(t, <=, before);
		g_assert_cmpint(local_day(t), ==, today);
	} else {
		g_assert_cmpint(t, >, after);
		g_assert_cmpint(local_day(t), >, today);
		g_assert_cmpint(local_day(t - 1), ==, today);
	}
	g_assert_cmpint(local_day(t - 1), <, local_day(t));
}

static void
test_today_lower()
{
	check_today(true);
}

static void
test_today_upper()
{
	check_today(false);
}

// A zone that goes one hour forward at 00:00 on the day days_ahead after
// the current one, so that the local midnight of that day does not exist:
// the day begins at 01:00. Its standard offset puts the current local time
// near noon, far from either midnight.
static std::string
zone_with_change_at_midnight(int days_ahead)
{
	static constexpr int NoonHour = 11;
	static constexpr int DaysInLeapYear = 366;
	static constexpr int DaysOfSummerTime = 100;

	GDateTime* utc = g_date_time_new_now_utc();
	const int offset = NoonHour - g_date_time_get_hour(utc);
	GDateTime* local = g_date_time_add_hours(utc, offset);
	GDateTime* change = g_date_time_add_days(local, days_ahead);
	const int start = g_date_time_get_day_of_year(change) - 1; // counted from 0
	g_date_time_unref(change);
	g_date_time_unref(local);
	g_date_time_unref(utc);

	// POSIX offsets count west of Greenwich; the rule wraps round the year
	// where it has to, as south of the equator.
	const int end = (start + DaysOfSummerTime) % DaysInLeapYear;
	return format("AAA%dBBB%d,%d/0,%d/0", -offset, -(offset + 1), start, end);
}

struct ChangeDayCase {
	const char* name;
	int days_ahead; // the day of the change, from the current day
	bool is_first;
};

static const ChangeDayCase change_day_cases[] = {
	// Going back the hours of the day would land on yesterday's 23:00.
	{"lower-on-the-day-of-change", 0, true},
	// Adding a day and going back its hours would land on today's 23:00.
	{"upper-before-the-day-of-change", 1, false},
};

static void
test_today_on_change_day(gconstpointer data)
{
	const auto& tcase = *static_cast<const ChangeDayCase*>(data);
	if (!g_test_subprocess()) {
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
		g_test_trap_assert_passed();
		return;
	}

	const auto zone{zone_with_change_at_midnight(tcase.days_ahead)};
	g_setenv("TZ", zone.c_str(), TRUE);
	g_test_message("TZ=%s", zone.c_str());

	// The zone does what it is made for: summer time now on the day of
	// change, standard time before it.
	GDateTime* now = g_date_time_new_now_local();
	g_assert_nonnull(now);
	g_assert_cmpint(g_date_time_is_daylight_savings(now), ==, tcase.days_ahead == 0);
	g_date_time_unref(now);

	check_today(tcase.is_first);
}

// The zones that one process goes through, with TZ set, changed back and
// unset: each date is read in the zone of the moment, as GLib's local
// functions read it. Some keep one offset for all time, whole or not.
static const char* const zone_sequence[] = {
	Utc, Amsterdam, "Asia/Tokyo", nullptr, "America/New_York", "Nowhere/Invalid",
	"Etc/GMT-14", "<+0530>-5:30", Amsterdam, "EST5", Utc, nullptr,
};

static void
test_zone_changes()
{
	if (!g_test_subprocess()) {
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
		g_test_trap_assert_passed();
		return;
	}

	for (const char* zone : zone_sequence) {
		if (zone)
			g_setenv("TZ", zone, TRUE);
		else
			g_unsetenv("TZ");
		g_test_message("TZ=%s", zone ? zone : "(unset)");
		// Summer and winter, so that a zone's offset shows either way.
		for (const char* day : {"20200701", "20200115"}) {
			const auto expected{[&] {
				const int date = atoi(day);
				GDateTime* dt = g_date_time_new_local(date / 10000, date / 100 % 100,
				                                      date % 100, 0, 0, 0);
				g_assert_nonnull(dt);
				const auto t = g_date_time_to_unix(dt);
				g_date_time_unref(dt);
				return date_to_time_t_string(t);
			}()};
			const auto got{date_to_time_t_string(day, true)};
			g_assert_cmpstr(got.c_str(), ==, expected.c_str());
		}
	}
}

/* the fields of a date template, against strptime */

static void
assert_reads_as_strptime(const char* digits)
{
	g_assert_cmpuint(strlen(digits), ==, DateTemplateDigits);
	struct tm expected, got;
	const bool expected_ok = strptime_date_template(digits, &expected);
	const bool got_ok = read_date_template(digits, &got);
	if (expected_ok != got_ok || !same_date_fields(expected, got)) {
		g_test_message("template %s", digits);
		g_assert_cmpint(got_ok, ==, expected_ok);
		g_assert_cmpint(got.tm_year, ==, expected.tm_year);
		g_assert_cmpint(got.tm_mon, ==, expected.tm_mon);
		g_assert_cmpint(got.tm_mday, ==, expected.tm_mday);
		g_assert_cmpint(got.tm_hour, ==, expected.tm_hour);
		g_assert_cmpint(got.tm_min, ==, expected.tm_min);
		g_assert_cmpint(got.tm_sec, ==, expected.tm_sec);
	}
}

struct TemplateCase {
	const char* name;
	const char* digits;
};

static const TemplateCase template_cases[] = {
	{"lower-template", "19700101000000"},
	{"upper-template", "29991231235959"},
	{"year-zero", "00000101000000"},
	{"largest-year", "99991231235959"},
	// A first digit that no second digit can follow reads alone.
	{"month-2-then-day-0", "20202012000000"},
	{"day-4-alone", "20200145000000"},
	{"hour-3-alone", "20200101350000"},
	{"minute-6-alone", "20200101126000"},
	{"second-7-alone", "20200101120075"},
	// Values out of range fail their field and all after it.
	{"month-13", "20201301000000"},
	{"month-00", "20200001000000"},
	{"day-00", "20200100000000"},
	{"day-32", "20200132000000"},
	{"hour-24", "20200101240000"},
	{"hour-29", "20200101290000"},
	// strptime lets leap seconds through.
	{"second-60", "20200101000060"},
	{"second-61", "20200101000061"},
	{"second-62", "20200101000062"},
	{"all-nines", "99999999999999"},
	{"all-zeros", "00000000000000"},
};

static void
test_template(gconstpointer data)
{
	assert_reads_as_strptime(static_cast<const TemplateCase*>(data)->digits);
}

// Every value of each two-digit field, over templates that differ in the
// fields around it.
static void
test_template_every_field_value()
{
	static constexpr const char* bases[] = {
		"19700101000000", "29991231235959", "20200229120000", "20211301999999",
	};
	static constexpr size_t FirstTwoDigitField = 4;
	static constexpr int TwoDigitValues = 100;
	for (const char* base : bases)
		for (size_t at = FirstTwoDigitField; at < DateTemplateDigits; at += 2)
			for (int value = 0; value != TwoDigitValues; ++value) {
				char digits[DateTemplateDigits + 1];
				memcpy(digits, base, sizeof digits);
				digits[at] = static_cast<char>('0' + value / 10);
				digits[at + 1] = static_cast<char>('0' + value % 10);
				assert_reads_as_strptime(digits);
			}
}

// Templates of random digits, a digit from 0 to 2 weighted up so that
// more of them lie near the edges of the fields.
static void
test_template_random()
{
	static constexpr int Templates = 20000;
	static constexpr int DigitChoices = 16; // 0 to 9, and 0, 1, 2 twice more
	for (int i = 0; i != Templates; ++i) {
		char digits[DateTemplateDigits + 1]{};
		for (size_t at = 0; at != DateTemplateDigits; ++at) {
			const int pick = g_test_rand_int_range(0, DigitChoices);
			digits[at] = static_cast<char>('0' + (pick < 10 ? pick : (pick - 10) % 3));
		}
		assert_reads_as_strptime(digits);
	}
}

/* reading in the zones, against GLib's calendar */

// Zones with a clock change forward and back, one of half an hour, one
// south of the equator, one without changes, and a rule of POSIX form.
static const char* const calendar_zones[] = {
	"UTC", Amsterdam, "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
	"CET-1CEST,M3.5.0,M10.5.0/3",
};

// Days with a clock change in one of the zones (2021), and days at the
// edges of what a bound and the calendar hold.
static const struct {
	int year, month, day;
} calendar_days[] = {
	{2021, 3, 14}, {2021, 3, 28}, {2021, 4, 4}, {2021, 10, 3}, {2021, 10, 31},
	{2021, 11, 7}, {1970, 1, 1}, {1969, 12, 31}, {2038, 1, 19}, {2286, 11, 20},
	{1, 1, 1}, {9999, 12, 31}, {2020, 2, 29},
};

// Runs check in a subprocess once under each of the calendar zones.
static void
in_each_zone(void (*check)())
{
	if (!g_test_subprocess()) {
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
		g_test_trap_assert_passed();
		return;
	}
	for (const char* id : calendar_zones) {
		g_setenv("TZ", id, TRUE);
		g_test_message("TZ=%s", id);
		check();
	}
}

// Every quarter hour of each calendar day, as GLib's local calendar makes
// it: a time the clock skips moves forward, one outside ten digits is the
// open bound.
static void
check_every_quarter_hour()
{
	static constexpr int QuarterHours = 24 * 4;
	static constexpr int MinutesPerQuarter = 15;
	for (const auto& day : calendar_days)
		for (int quarter = 0; quarter != QuarterHours; ++quarter)
			for (const int second : {0, 59}) {
				const int hour = quarter / 4;
				const int minute = quarter % 4 * MinutesPerQuarter;
				const auto expr{format("%04d%02d%02d%02d%02d%02d", day.year,
				                       day.month, day.day, hour, minute, second)};
				GDateTime* dt = g_date_time_new_local(day.year, day.month, day.day,
				                                      hour, minute, second);
				g_assert_nonnull(dt);
				const auto t = g_date_time_to_unix(dt);
				g_date_time_unref(dt);
				for (const bool is_first : {true, false}) {
					const bool fits = t >= 0 && t <= 9999999999;
					const auto expected{fits       ? date_to_time_t_string(t)
					                    : is_first ? "0000000000"
					                               : "9999999999"};
					const auto got{date_to_time_t_string(expr, is_first)};
					if (got != expected)
						g_test_message("%s", expr.c_str());
					g_assert_cmpstr(got.c_str(), ==, expected.c_str());
				}
			}
}

static void
test_every_quarter_hour()
{
	in_each_zone(check_every_quarter_hour);
}

// The ages, in each zone, against GLib's shift of the local time.
static void
check_ages()
{
	for (const auto& tcase : relative_cases)
		test_relative(&tcase);
	static const RelativeCase longest[] = {
		{"years", "9999y", -9999, 0, 0, 0, 0, 0},
		{"months", "9999m", 0, -9999, 0, 0, 0, 0},
		{"weeks", "9999w", 0, 0, -9999 * 7, 0, 0, 0},
		{"hours", "9999h", 0, 0, 0, -9999, 0, 0},
	};
	for (const auto& tcase : longest)
		test_relative(&tcase);
}

static void
test_ages_in_zones()
{
	in_each_zone(check_ages);
}

int
main(int argc, char* argv[])
{
	// Absolute dates are checked for the zone the test runs in.
	g_setenv("TZ", Utc, FALSE);
	const std::string zone{g_getenv("TZ")};

	g_test_init(&argc, &argv, nullptr);

	for (const auto& tcase : absolute_cases)
		if (zone == tcase.zone)
			g_test_add_data_func((std::string{"/date/absolute/"} + tcase.zone + "/" +
			                      tcase.name).c_str(),
			                     &tcase, test_absolute);
	for (const auto& tcase : reading_cases)
		if (zone == tcase.zone)
			g_test_add_data_func((std::string{"/date/reading/"} + tcase.zone + "/" +
			                      tcase.name).c_str(),
			                     &tcase, test_reading);
	add_rows("/date/number", number_cases, test_number);
	add_rows("/date/relative", relative_cases, test_relative);
	add_rows("/date/bad-relative", bad_relative_cases, test_bad_relative);
	g_test_add_func("/date/words/now", test_now);
	g_test_add_func("/date/words/today-lower", test_today_lower);
	g_test_add_func("/date/words/today-upper", test_today_upper);
	add_rows("/date/words/today-clock-change", change_day_cases, test_today_on_change_day);
	g_test_add_func("/date/zone-changes", test_zone_changes);
	add_rows("/date/template", template_cases, test_template);
	g_test_add_func("/date/template/every-field-value", test_template_every_field_value);
	g_test_add_func("/date/template/random", test_template_random);
	g_test_add_func("/date/zones/every-quarter-hour", test_every_quarter_hour);
	g_test_add_func("/date/zones/ages", test_ages_in_zones);

	return g_test_run();
}
