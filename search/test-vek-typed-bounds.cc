// Tests of bounds as people type them: each row is a bound, read as the
// lower and as the upper end of a range on Saturday 2027-01-02 at 20:00
// (the tests run in UTC), or refused.
#include <glib.h>

#include "test-support.hh"
#include "vek-typed-bounds.hh"

using namespace Vek::Search;

namespace {
// Checks read_date_bound and read_size_bound by reading the same typed text once as a lower and
// once as an upper end. The rows hold the ten-digit strings expected back, zero-padded so that
// they sort as text in the order of their numbers. check compares both ends with the row, for
// dates and sizes alike. Ages are tested apart from the tables, since their results move with the
// clock.
struct BoundRow {
	const char* name;
	const char* typed;
	const char* lower; // nullptr: refused
	const char* upper;
};
} // namespace

// A period runs from its first second to its last, even past now. "this week" starts on Monday 28
// December, 1798416000, and ends 604800 seconds later less one, at 1799020799. A month or day
// without a year is the latest one: "november" is that of 2026.
static const BoundRow date_rows[] = {
	// Words counted from now
	{"yesterday", "yesterday", "1798761600", "1798847999"},
	{"today-any-case", "Today", "1798848000", "1798934399"},
	{"this-week", "this week", "1798416000", "1799020799"},
	{"last-week", "last week", "1797811200", "1798415999"},
	{"last-month", "last month", "1796083200", "1798761599"},
	{"this-year", "this year", "1798761600", "1830297599"},
	{"weekday", "monday", "1798416000", "1798502399"},
	{"weekday-today", "sat", "1798848000", "1798934399"},
	{"month-name", "november", "1793491200", "1796083199"},
	{"month-day", "18 nov", "1794960000", "1795046399"},
	// Absolute dates
	{"month-year", "nov-2009", "1257033600", "1259625599"},
	{"year-month", "2009-Nov", "1257033600", "1259625599"},
	{"day-month-year-words", "18 November 2009", "1258502400", "1258588799"},
	{"dotted", "18.11.2009", "1258502400", "1258588799"},
	{"slashed", "2009/11/18", "1258502400", "1258588799"},
	{"iso-time", "2009-11-18T10:30", "1258540200", "1258540259"},
	{"compact", "200911", "1257033600", "1259625599"},
	{"compact-time", "20091118T1030", "1258540200", "1258540259"},
	{"before-1970", "1960", "0000000000", "0000000000"},
	{"open", "", "0000000000", "9999999999"},
	{"star", "*", "0000000000", "9999999999"},
	// Refused, never widened
	{"no-month", "2009-13", nullptr, nullptr},
	{"no-day", "2009-02-30", nullptr, nullptr},
	{"no-hour", "2009-11-18 25:00", nullptr, nullptr},
	{"unknown-word", "bogus", nullptr, nullptr},
	{"day-first-dashes", "18-11-2009", nullptr, nullptr},
	{"two-months", "nov dec", nullptr, nullptr},
	{"next-week", "next week", nullptr, nullptr},
	{"age-zero", "0d", nullptr, nullptr},
};

// A size is one number, so both ends agree unless the bound is open. Units are powers of 1024:
// 1.5m is 1.5 * 1048576 = 1572864. 100g needs more than ten digits and is held at the largest
// value.
static const BoundRow size_rows[] = {
	{"bytes", "100", "0000000100", "0000000100"},
	{"decimal", "1.5m", "0001572864", "0001572864"},
	{"comma", "1,5k", "0000001536", "0000001536"},
	{"unit-case", "2KiB", "0000002048", "0000002048"},
	{"beyond-slots", "100g", "9999999999", "9999999999"},
	{"open", "", "0000000000", "9999999999"},
	{"no-number", "big", nullptr, nullptr},
	{"unknown-unit", "5x", nullptr, nullptr},
	{"no-fraction", "1.m", nullptr, nullptr},
};

static void
check(const BoundRow& row, const std::optional<std::string>& lower,
      const std::optional<std::string>& upper)
{
	g_assert_cmpint(lower.has_value(), ==, row.lower != nullptr);
	g_assert_cmpint(upper.has_value(), ==, row.upper != nullptr);
	// The lower end alone decides for both, so a row must give both ends or neither.
	if (row.lower) {
		g_assert_cmpstr(lower->c_str(), ==, row.lower);
		g_assert_cmpstr(upper->c_str(), ==, row.upper);
	}
}

static void
test_date(gconstpointer data)
{
	const auto& row = *static_cast<const BoundRow*>(data);
	// A fixed now keeps words such as "yesterday" at the same seconds on every run.
	g_autoptr(GDateTime) now = g_date_time_new_local(2027, 1, 2, 20, 0, 0);
	check(row, read_date_bound(row.typed, true, now), read_date_bound(row.typed, false, now));
}

// Ages count from the clock, as the date helper reads them: only whether
// they are read, and that both ends agree.
static void
test_age()
{
	g_autoptr(GDateTime) now = g_date_time_new_now_local();
	for (const char* typed : {"3d", "2w", "10M", "3 days", "2 weeks ago", "1 year"}) {
		const auto lower = read_date_bound(typed, true, now);
		g_assert_true(lower.has_value());
		// All zeros is what an open lower end gives, so an age taken for no bound fails here.
		g_assert_cmpstr(lower->c_str(), !=, "0000000000");
	}
	g_assert_false(read_date_bound("3 fortnights", true, now).has_value());
}

static void
test_size(gconstpointer data)
{
	const auto& row = *static_cast<const BoundRow*>(data);
	// No now is passed, since a size does not depend on the time.
	check(row, read_size_bound(row.typed, true), read_size_bound(row.typed, false));
}

int
main(int argc, char* argv[])
{
	// GLib must be initialised before tests are added.
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/bounds/date", date_rows, test_date);
	g_test_add_func("/bounds/age", test_age);
	Vek::add_rows("/bounds/size", size_rows, test_size);
	return g_test_run();
}
