// Size expressions: numbers with units, open bounds, and sizes too large
// for ten digits or for a 64-bit number.
#include <cstdint>
#include <limits>
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-utils-reading.hh"
#include "vek-utils.hh"

using namespace Vek;

struct SizeCase {
	const char* name;
	const char* expr;
	const char* lower; // the result with is_first
	const char* upper; // the result without it
};

static const SizeCase size_cases[] = {
	// Open bounds
	{"empty", "", "0000000000", "9999999999"},
	{"no-digits", "abc", "0000000000", "9999999999"},
	{"unit-alone", "k", "0000000000", "9999999999"},
	// Not valid UTF-8: no match, rather than reading past the text.
	{"invalid-utf8", "1\xff", "0000000000", "9999999999"},

	// Units, any case
	{"bytes", "100", "0000000100", "0000000100"},
	{"b", "100b", "0000000100", "0000000100"},
	{"k", "1k", "0000001024", "0000001024"},
	{"KB", "1KB", "0000001024", "0000001024"},
	{"m", "2m", "0002097152", "0002097152"},
	{"Mb", "2Mb", "0002097152", "0002097152"},
	{"g", "1g", "1073741824", "1073741824"},
	{"nine-gigabytes-fit", "9g", "9663676416", "9663676416"},
	{"zero", "0k", "0000000000", "0000000000"},
	{"leading-zeros", "007", "0000000007", "0000000007"},

	// Only the first run of digits and the unit right after it count
	{"text-after", "12kxyz", "0000012288", "0000012288"},
	{"text-before", "size5m", "0005242880", "0005242880"},
	{"fraction-reads-the-integer-digits", "1.5m", "0000000001", "0000000001"},
	{"blank-before-unit", "5 k", "0000000005", "0000000005"},
	{"second-number-ignored", "3k..4k", "0000003072", "0000003072"},

	// Beyond ten digits: the open upper bound, never the first ten digits
	// (10g would otherwise read as 1g).
	{"largest", "9999999999", "9999999999", "9999999999"},
	{"eleven-digits", "10000000000", "9999999999", "9999999999"},
	{"ten-gigabytes", "10g", "9999999999", "9999999999"},
	// Beyond a 64-bit number, before and after the unit's shift
	{"int64-max", "9223372036854775807", "9999999999", "9999999999"},
	{"digits-overflow", "99999999999999999999999", "9999999999", "9999999999"},
	{"shift-overflow", "9223372036854775807g", "9999999999", "9999999999"},
	{"shift-into-sign-bit", "8589934592g", "9999999999", "9999999999"},
};

static void
test_size(gconstpointer data)
{
	const auto& tcase = *static_cast<const SizeCase*>(data);
	const auto lower{size_to_string(tcase.expr, true)};
	g_assert_cmpstr(lower.c_str(), ==, tcase.lower);
	const auto upper{size_to_string(tcase.expr, false)};
	g_assert_cmpstr(upper.c_str(), ==, tcase.upper);
}

// ASCII text is read without the pattern, other text with it: a character
// beyond ASCII after the expression, which the pattern ignores, must not
// change what it gives.
static void
test_size_read_alike(gconstpointer data)
{
	const auto& tcase = *static_cast<const SizeCase*>(data);
	const std::string beyond_ascii{std::string{tcase.expr} + "\u00e9"};
	if (!*tcase.expr || !g_str_is_ascii(tcase.expr))
		return; // empty, or already beyond ASCII
	for (const bool is_first : {true, false}) {
		const auto with_pattern{size_to_string(beyond_ascii, is_first)};
		const auto without{size_to_string(tcase.expr, is_first)};
		g_assert_cmpstr(with_pattern.c_str(), ==, without.c_str());
	}
}

// What the reader says it read, which the mail processor's notes tell.
struct ReadingCase {
	const char* name;
	const char* expr;
	Reading reading;
	const char* read_as;
};

static const ReadingCase reading_cases[] = {
	{"empty", "", Reading::AsTyped, ""},
	{"number", "100", Reading::AsTyped, ""},
	{"unit", "10k", Reading::AsTyped, ""},
	{"unit-with-bytes", "10KB", Reading::AsTyped, ""},
	{"bytes", "5b", Reading::AsTyped, ""},
	{"too-large-as-typed", "10g", Reading::AsTyped, ""},
	{"no-digits", "big", Reading::NoSize, ""},
	{"fraction", "1.5m", Reading::ReadAs, "1"},
	{"text-before", ">10k", Reading::ReadAs, "10k"},
	{"blank-before-unit", "10 k", Reading::ReadAs, "10"},
	{"iec-unit", "10KiB", Reading::ReadAs, "10K"},
	{"text-after-unit-with-bytes", "3gbit", Reading::ReadAs, "3gb"},
	{"beyond-ascii-after", "5k\u00e9", Reading::ReadAs, "5k"},
	{"beyond-ascii-before", "\u00e95k", Reading::ReadAs, "5k"},
	// The pattern's \d takes them, but only ASCII digits count.
	{"other-script-digit", "\u0663k", Reading::ReadAs, "0k"},
	{"ascii-then-other-script-digit", "1\u0663k", Reading::ReadAs, "1k"},
	// Not valid UTF-8: the pattern finds nothing.
	{"invalid-utf8", "1\xff", Reading::NoSize, ""},
};

static void
test_reading(gconstpointer data)
{
	const auto& tcase = *static_cast<const ReadingCase*>(data);
	const std::string expr{tcase.expr};
	for (const bool is_first : {true, false}) {
		const auto reading{read_size_bound(expr, is_first)};
		g_assert_cmpint(static_cast<int>(reading.reading), ==, static_cast<int>(tcase.reading));
		g_assert_cmpstr(reading.read_as.c_str(), ==, tcase.read_as);
		const auto bound{size_to_string(expr, is_first)};
		g_assert_cmpstr(reading.bound.c_str(), ==, bound.c_str());
	}
}

// Text after a NUL is not read, so the size is not all of the text.
static void
test_reading_nul()
{
	const auto reading{read_size_bound(std::string{"1k\0", 3}, true)};
	g_assert_cmpint(static_cast<int>(reading.reading), ==, static_cast<int>(Reading::ReadAs));
	g_assert_cmpstr(reading.read_as.c_str(), ==, "1k");
	g_assert_cmpstr(reading.bound.c_str(), ==, "0000001024");
}

struct NumberCase {
	const char* name;
	int64_t size;
	const char* expected;
};

static const NumberCase number_cases[] = {
	{"zero", 0, "0000000000"},
	{"padded", 1024, "0000001024"},
	{"negative", -5, "-000000005"},
	{"largest", 9999999999, "9999999999"},
	{"ten-gigabytes", 10737418240, "9999999999"},
	{"int64-max", std::numeric_limits<int64_t>::max(), "9999999999"},
};

static void
test_number(gconstpointer data)
{
	const auto& tcase = *static_cast<const NumberCase*>(data);
	const auto str{size_to_string(tcase.size)};
	g_assert_cmpstr(str.c_str(), ==, tcase.expected);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/size/expression", size_cases, test_size);
	add_rows("/size/read-alike", size_cases, test_size_read_alike);
	add_rows("/size/number", number_cases, test_number);
	add_rows("/size/reading", reading_cases, test_reading);
	g_test_add_func("/size/reading/nul-inside", test_reading_nul);

	return g_test_run();
}
