// A date is read into the digits YYYYMMDDHHMMSS (as many as it names), which
// the date helper turns into the first or last second of that period; words
// are counted from now into such digits first. Every part is checked, so
// that the helper never falls back to an open bound on text it cannot read.
#include "vek-typed-bounds.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vek-utils.hh"

using namespace Vek::Search;

namespace {

// The years whose seconds fit the ten digits of a slot; the date helper
// reads others as no limit, so they are clamped here to the slots' ends.
constexpr int FirstYear = 1970;
constexpr int LastYear = 2286;
constexpr const char* SlotMin = "0000000000";
constexpr const char* SlotMax = "9999999999";
constexpr int64_t MaxSlot = 9999999999;

// The date helper reads an age's count from 1 to 9999.
constexpr long MaxAgeCount = 9999;
constexpr size_t YearDigits = 4;
// Year, month, day, hour, minute, second.
constexpr size_t MaxDateParts = 6;
constexpr size_t MaxPartDigits = 2;
// YYYYMMDD, the day of a compact date before its time, and HHMMSS.
constexpr size_t CompactDayDigits = 8;
constexpr size_t MaxTimeDigits = 6;
constexpr int DaysInWeek = 7;

constexpr std::array<const char*, 12> month_names = {
	"january", "february", "march",     "april",   "may",      "june",
	"july",    "august",   "september", "october", "november", "december"};
// ORDER: GLib's GDateWeekday, Monday first.
constexpr std::array<const char*, DaysInWeek> weekday_names = {
	"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// The letters that a name may be cut to and still be read: "nov", "sept",
// "wed".
constexpr size_t MinNameLetters = 3;

// The 1-based index of the name in names that word is, whole or cut to
// MinNameLetters or more of its first letters; 0 for none.
template <size_t N>
int
name_index(std::string_view word, const std::array<const char*, N>& names)
{
	if (word.size() < MinNameLetters)
		return 0;
	for (size_t i = 0; i != N; ++i)
		if (std::string_view{names[i]}.substr(0, word.size()) == word)
			return static_cast<int>(i) + 1;
	return 0;
}

// A run of letters or of digits of a lowered bound.
struct Part {
	std::string_view text;
	bool digits;
};

// The runs of text, which holds only ASCII letters, digits and the
// separators " -/.:,"; nothing when it holds anything else.
std::optional<std::vector<Part>>
parts_of(std::string_view text)
{
	std::vector<Part> parts;
	size_t pos = 0;
	while (pos < text.size()) {
		const char c = text[pos];
		if (std::string_view{" -/.:,"}.find(c) != std::string_view::npos) {
			++pos;
			continue;
		}
		if (!g_ascii_isalnum(c))
			return std::nullopt;
		const bool digits = g_ascii_isdigit(c);
		const size_t start = pos;
		while (pos < text.size() && g_ascii_isalnum(text[pos]) &&
		       static_cast<bool>(g_ascii_isdigit(text[pos])) == digits)
			++pos;
		parts.push_back({text.substr(start, pos - start), digits});
	}
	return parts;
}

int
number_of(std::string_view digits)
{
	int n = 0;
	for (char c : digits)
		n = n * 10 + (c - '0');
	return n;
}

// A date as its parts, year first; count says how many of them there are.
struct Date {
	std::array<int, MaxDateParts> part{};
	size_t count{};
};

Date
day_of(GDateTime* time)
{
	Date date;
	g_date_time_get_ymd(time, &date.part[0], &date.part[1], &date.part[2]);
	date.count = 3;
	return date;
}

Date
days_before(GDateTime* now, int days)
{
	g_autoptr(GDateTime) then = g_date_time_add_days(now, -days);
	return day_of(then);
}

bool
is_valid(const Date& date)
{
	const auto& p = date.part;
	if (date.count >= 2 && (p[1] < 1 || p[1] > 12))
		return false;
	if (date.count >= 3 &&
	    (p[2] < 1 ||
	     p[2] > g_date_get_days_in_month(static_cast<GDateMonth>(p[1]),
	                                     static_cast<GDateYear>(std::max(p[0], 1)))))
		return false;
	return (date.count < 4 || p[3] <= 23) && (date.count < 5 || p[4] <= 59) &&
	       (date.count < 6 || p[5] <= 59);
}

// The bound of date through the date helper, clamped to the slots.
std::optional<std::string>
bound_of(const Date& date, bool is_first)
{
	if (date.count == 0 || !is_valid(date))
		return std::nullopt;
	if (date.part[0] < FirstYear)
		return std::string{SlotMin};
	if (date.part[0] > LastYear)
		return std::string{SlotMax};
	std::string digits = Vek::format("%04d", date.part[0]);
	for (size_t i = 1; i != date.count; ++i)
		digits += Vek::format("%02d", date.part[i]);
	return Vek::date_to_time_t_string(digits, is_first);
}

// The latest month of that number that has begun, and the day in it when
// day is not 0: this year's, or last year's.
Date
latest_month(GDateTime* now, int month, int day)
{
	const Date today = day_of(now);
	Date date;
	const bool ahead = month > today.part[1] || (month == today.part[1] && day > today.part[2]);
	date.part = {today.part[0] - (ahead ? 1 : 0), month, day};
	date.count = day ? 3 : 2;
	return date;
}

// Words counted from now: today, yesterday, this/last week, month, year, a
// weekday.
std::optional<Date>
relative_date(const std::vector<Part>& parts, bool is_first, GDateTime* now)
{
	const Date today = day_of(now);
	if (parts.size() == 1) {
		const auto word = parts[0].text;
		if (word == "today")
			return today;
		if (word == "yesterday")
			return days_before(now, 1);
		if (const int weekday = name_index(word, weekday_names))
			return days_before(
				now, (g_date_time_get_day_of_week(now) - weekday + DaysInWeek) %
					     DaysInWeek);
		return std::nullopt;
	}
	if (parts.size() != 2 || (parts[0].text != "this" && parts[0].text != "last"))
		return std::nullopt;
	const int back = parts[0].text == "last" ? 1 : 0;
	const auto unit = parts[1].text;
	if (unit == "week") {
		const int since_monday = g_date_time_get_day_of_week(now) - 1;
		const int first = since_monday + back * DaysInWeek;
		return days_before(now, is_first ? first : first - (DaysInWeek - 1));
	}
	Date date = today;
	if (unit == "month") {
		date.count = 2;
		if (back && --date.part[1] == 0) {
			date.part[1] = 12;
			--date.part[0];
		}
		return date;
	}
	if (unit == "year") {
		date.count = 1;
		date.part[0] -= back;
		return date;
	}
	return std::nullopt;
}

// A month name with a year (four digits) and a day (one or two), each at
// most once, in any order.
std::optional<Date>
named_month_date(const std::vector<Part>& parts, GDateTime* now)
{
	int month = 0, year = 0, day = 0;
	for (const auto& part : parts) {
		if (!part.digits) {
			const int index = name_index(part.text, month_names);
			if (!index || month)
				return std::nullopt;
			month = index;
		} else if (part.text.size() == YearDigits && !year) {
			year = number_of(part.text);
		} else if (part.text.size() <= MaxPartDigits && !day) {
			day = number_of(part.text);
			if (day == 0)
				return std::nullopt;
		} else {
			return std::nullopt;
		}
	}
	if (!month)
		return std::nullopt;
	if (!year)
		return latest_month(now, month, day);
	Date date;
	date.part = {year, month, day};
	date.count = day ? 3 : 2;
	return date;
}

// Digits only: 18.11.2009; or a year and then parts of one or two digits
// each (2009-11-18 10:30); or all of it in one run (20091118).
std::optional<Date>
numeric_date(std::string_view text, const std::vector<Part>& parts)
{
	Date date;
	if (parts.size() == 3 && parts[2].text.size() == YearDigits &&
	    parts[0].text.size() <= MaxPartDigits && parts[1].text.size() <= MaxPartDigits &&
	    text.find('.') != std::string_view::npos) {
		date.part = {number_of(parts[2].text), number_of(parts[1].text),
		             number_of(parts[0].text)};
		date.count = 3;
		return date;
	}
	// Compact ISO 8601 with its T: 20091118T1030 is 200911181030.
	const bool compact_time = parts.size() == 2 && parts[0].text.size() == CompactDayDigits &&
	                          parts[1].text.size() <= MaxTimeDigits;
	if (parts.size() == 1 || compact_time) {
		const std::string joined = compact_time ? std::string{parts[0].text} +
		                                                  std::string{parts[1].text}
		                                        : std::string{parts[0].text};
		const std::string_view run{joined};
		if (run.size() < YearDigits || run.size() % 2 != 0 ||
		    run.size() > YearDigits + (MaxDateParts - 1) * MaxPartDigits)
			return std::nullopt;
		date.part[0] = number_of(run.substr(0, YearDigits));
		for (size_t at = YearDigits; at != run.size(); at += MaxPartDigits)
			date.part[++date.count] = number_of(run.substr(at, MaxPartDigits));
		++date.count;
		return date;
	}
	if (parts.size() > MaxDateParts || parts[0].text.size() != YearDigits)
		return std::nullopt;
	for (const auto& part : parts) {
		if (date.count && part.text.size() > MaxPartDigits)
			return std::nullopt;
		date.part[date.count++] = number_of(part.text);
	}
	return date;
}

// An age in words: a count, a unit and "ago" or not, as the helper's
// form ("3d").
std::optional<std::string>
age_in_words(const std::vector<Part>& parts)
{
	struct Unit {
		const char* word;
		char letter;
	};
	static constexpr Unit units[] = {
		{"year", 'y'},    {"month", 'm'},  {"week", 'w'},    {"day", 'd'},
		{"hour", 'h'},    {"minute", 'M'}, {"min", 'M'},     {"second", 's'},
		{"sec", 's'},     {"years", 'y'},  {"months", 'm'},  {"weeks", 'w'},
		{"days", 'd'},    {"hours", 'h'},  {"minutes", 'M'}, {"mins", 'M'},
		{"seconds", 's'}, {"secs", 's'},   {"y", 'y'},       {"w", 'w'},
		{"d", 'd'},       {"h", 'h'}};
	if (parts.size() < 2 || parts.size() > 3 || !parts[0].digits || parts[1].digits ||
	    (parts.size() == 3 && parts[2].text != "ago") || parts[0].text.size() > YearDigits)
		return std::nullopt;
	const long count = number_of(parts[0].text);
	if (count < 1 || count > MaxAgeCount)
		return std::nullopt;
	for (const auto& unit : units)
		if (parts[1].text == unit.word)
			return std::to_string(count) + unit.letter;
	return std::nullopt;
}

// Whether typed is an age as the date helper reads it: a count and a unit
// letter, nothing else.
bool
is_helper_age(std::string_view typed)
{
	if (typed.size() < 2 || typed.size() > YearDigits + 1)
		return false;
	for (size_t i = 0; i + 1 != typed.size(); ++i)
		if (!g_ascii_isdigit(typed[i]))
			return false;
	const long count = number_of(typed.substr(0, typed.size() - 1));
	return count >= 1 && count <= MaxAgeCount &&
	       std::string_view{"ymwdhMs"}.find(typed.back()) != std::string_view::npos;
}

std::string_view
trimmed(std::string_view text)
{
	while (!text.empty() && g_ascii_isspace(text.front()))
		text.remove_prefix(1);
	while (!text.empty() && g_ascii_isspace(text.back()))
		text.remove_suffix(1);
	return text;
}

} // namespace

std::optional<std::string>
Vek::Search::read_date_bound(std::string_view typed, bool is_first, GDateTime* now)
{
	typed = trimmed(typed);
	if (typed.empty() || typed == "*")
		return Vek::date_to_time_t_string("", is_first);
	if (is_helper_age(typed))
		return Vek::date_to_time_t_string(std::string{typed}, is_first);
	g_autofree char* lowered = g_ascii_strdown(typed.data(), static_cast<gssize>(typed.size()));
	std::string_view text{lowered};
	if (text == "now")
		return Vek::date_to_time_t_string("now", is_first);
	// The T of ISO 8601 between a date and its time.
	std::string spaced{text};
	for (size_t i = 1; i + 1 < spaced.size(); ++i)
		if (spaced[i] == 't' && g_ascii_isdigit(spaced[i - 1]) &&
		    g_ascii_isdigit(spaced[i + 1]))
			spaced[i] = ' ';
	const auto parts = parts_of(spaced);
	if (!parts || parts->empty())
		return std::nullopt;
	if (const auto age = age_in_words(*parts))
		return Vek::date_to_time_t_string(*age, is_first);
	const bool has_letters = std::any_of(parts->begin(), parts->end(),
	                                     [](const Part& p) { return !p.digits; });
	std::optional<Date> date;
	if (!has_letters)
		date = numeric_date(spaced, *parts);
	else if (!(date = relative_date(*parts, is_first, now)))
		date = named_month_date(*parts, now);
	if (!date)
		return std::nullopt;
	return bound_of(*date, is_first);
}

std::optional<std::string>
Vek::Search::read_size_bound(std::string_view typed, bool is_first)
{
	struct Unit {
		const char* name;
		int shift;
	};
	static constexpr Unit units[] = {{"", 0},     {"b", 0},   {"k", 10},  {"kb", 10},
	                                 {"kib", 10}, {"m", 20},  {"mb", 20}, {"mib", 20},
	                                 {"g", 30},   {"gb", 30}, {"gib", 30}};
	typed = trimmed(typed);
	if (typed.empty() || typed == "*")
		return Vek::size_to_string("", is_first);
	size_t pos = 0;
	while (pos < typed.size() && g_ascii_isdigit(typed[pos]))
		++pos;
	if (pos == 0)
		return std::nullopt;
	size_t number_end = pos;
	if (pos < typed.size() && (typed[pos] == '.' || typed[pos] == ',')) {
		++pos;
		const size_t fraction = pos;
		while (pos < typed.size() && g_ascii_isdigit(typed[pos]))
			++pos;
		if (pos == fraction)
			return std::nullopt;
		number_end = pos;
	}
	std::string number{typed.substr(0, number_end)};
	std::replace(number.begin(), number.end(), ',', '.');
	g_autofree char* unit = g_ascii_strdown(typed.data() + pos,
	                                        static_cast<gssize>(typed.size() - pos));
	const std::string_view unit_name = trimmed(unit);
	for (const auto& row : units) {
		if (unit_name != row.name)
			continue;
		const double bytes = std::round(g_ascii_strtod(number.c_str(), nullptr) *
		                                std::ldexp(1.0, row.shift));
		const double clamped = std::min(bytes, static_cast<double>(MaxSlot));
		return Vek::size_to_string(static_cast<int64_t>(clamped));
	}
	return std::nullopt;
}
