// date_to_time_t_string with absolute dates under TZ=UTC (relative ones
// and today and now follow the clock): always ten digits; only the first
// fourteen digits of the expression count; a complete, valid date and time
// gives its own second; the only log record is the warning about a date
// that the calendar refuses; and the template that the digits fill is read
// as strptime reads it.
#include <cstdlib>
#include <ctime>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz-checks.hh"
#include "test-date-template.hh"
#include "vek-utils-date-parts.hh"
#include "vek-utils.hh"

using namespace Vek;

// The digits of a date down to the second: year (4), then two each.
constexpr size_t DateDigits = 14;

// The letters that make an expression relative.
const char* const RelativeUnits = "ymdwhMs";

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	setenv("TZ", "UTC", 1);
	tzset();
	Fuzz::capture_logs();
	return 0;
}

// text up to its first NUL, without the letters of relative ages.
static std::string
absolute(const std::string& text)
{
	std::string kept;
	for (const char* p = text.c_str(); *p; ++p)
		if (!strchr(RelativeUnits, *p))
			kept += *p;
	return kept;
}

static std::string
leading_digits(const std::string& expr)
{
	std::string digits;
	for (const char c : expr)
		if (g_ascii_isdigit(c) && digits.size() < DateDigits)
			digits += c;
	return digits;
}

// A complete date and time: each field's digits and the values a real
// second has (the day is checked against its month on its own). The year
// is bounded by the epoch and by the last second that ten digits hold,
// which falls on 2286-11-20.
enum Field { Year, Month, Day, Hour, Minute, Second, Fields };
const struct {
	size_t width;
	int min, max;
} DateFields[Fields] = {
	{4, 1970, 2285}, {2, 1, 12}, {2, 1, 31}, {2, 0, 23}, {2, 0, 59}, {2, 0, 59},
};

// struct tm counts years from 1900 and months from 0.
constexpr int TmYearBase = 1900;
constexpr int TmMonthBase = 1;

static bool
is_leap(int year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int
days_in_month(int year, int month)
{
	static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	constexpr int February = 2;
	return month == February && is_leap(year) ? 29 : days[month - 1];
}

// The time string of fourteen digits that name a real second, worked out
// without the calendar code under test; empty when they name none.
static std::string
expected_time(const std::string& digits)
{
	if (digits.size() != DateDigits)
		return {};
	int value[Fields];
	size_t pos{0};
	for (int f = Year; f != Fields; ++f) {
		value[f] = std::stoi(digits.substr(pos, DateFields[f].width));
		pos += DateFields[f].width;
		if (value[f] < DateFields[f].min || value[f] > DateFields[f].max)
			return {};
	}
	if (value[Day] > days_in_month(value[Year], value[Month]))
		return {};

	struct tm tm {};
	tm.tm_year = value[Year] - TmYearBase;
	tm.tm_mon = value[Month] - TmMonthBase;
	tm.tm_mday = value[Day];
	tm.tm_hour = value[Hour];
	tm.tm_min = value[Minute];
	tm.tm_sec = value[Second];
	return format("%010lld", static_cast<long long>(timegm(&tm)));
}

static void
check_logs(bool is_first)
{
	const std::string expected{std::string{": invalid "} + (is_first ? "lower" : "upper") +
	                           " date '"};
	for (const auto& record : Fuzz::take_logs())
		Fuzz::check(g_str_has_prefix(record.c_str(), expected.c_str()),
		            "the only log record is the one about a refused date");
}

// The template of the bound that digits (at most fourteen) fill.
static std::string
filled_template(const std::string& digits, bool is_first)
{
	std::string filled{is_first ? "19700101000000" : "29991231235959"};
	filled.replace(0, digits.size(), digits);
	return filled;
}

static void
check_template(const std::string& digits, bool is_first)
{
	const auto filled{filled_template(digits, is_first)};
	struct tm by_hand, by_strptime;
	const bool hand_ok = read_date_template(filled.c_str(), &by_hand);
	const bool strptime_ok = strptime_date_template(filled.c_str(), &by_strptime);
	Fuzz::check(hand_ok == strptime_ok && (!hand_ok || same_date_fields(by_hand, by_strptime)),
	            "a template is read as strptime reads it");
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const bool is_first = bytes.ConsumeBool();
	const auto expr{absolute(bytes.ConsumeRemainingBytesAsString())};

	const auto time{date_to_time_t_string(expr, is_first)};
	Fuzz::check(Fuzz::is_fixed_width(time), "a time string is ten digits");
	const auto digits{leading_digits(expr)};
	Fuzz::check(date_to_time_t_string(digits, is_first) == time,
	            "only the first fourteen digits of a date count");
	const auto expected{expected_time(digits)};
	Fuzz::check(expected.empty() || time == expected, "a full date gives its own second");
	check_template(digits, is_first);
	check_logs(is_first);
	return 0;
}
