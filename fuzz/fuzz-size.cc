// size_to_string: always ten digits; with a digit in the expression the
// side plays no part, without one the open bound of the side is the
// result; a size that fits in ten digits is its first run of ASCII digits
// times the unit right after it.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz-checks.hh"
#include "vek-utils.hh"

using namespace Vek;

// The largest size that ten digits hold.
constexpr uint64_t LargestSize = 9999999999;
// Beyond this many digits a number no longer fits in ten anyway.
constexpr size_t SizeDigits = 10;

const char* const Digits = "0123456789";

// A unit multiplies by a power of 1024.
constexpr unsigned KiloShift = 10;
constexpr unsigned MegaShift = 20;
constexpr unsigned GigaShift = 30;

static unsigned
unit_shift(char unit)
{
	switch (g_ascii_tolower(unit)) {
	case 'k': return KiloShift;
	case 'm': return MegaShift;
	case 'g': return GigaShift;
	default: return 0; // b, or no unit
	}
}

// The size string of an ASCII expression whose size fits in ten digits,
// worked out by hand; empty for any other expression.
static std::string
expected_size(const std::string& expr)
{
	const auto first = expr.find_first_of(Digits);
	if (first == std::string::npos || !g_str_is_ascii(expr.c_str()))
		return {};
	auto end = expr.find_first_not_of(Digits, first);
	if (end == std::string::npos)
		end = expr.size();
	if (end - first > SizeDigits)
		return {};
	const uint64_t number = std::stoull(expr.substr(first, end - first));
	const auto size = number << unit_shift(end < expr.size() ? expr[end] : '\0');
	if (size > LargestSize)
		return {};
	return format("%010llu", static_cast<unsigned long long>(size));
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const bool is_first = bytes.ConsumeBool();
	const auto expr{bytes.ConsumeRemainingBytesAsString()};

	const auto result{size_to_string(expr, is_first)};
	Fuzz::check(Fuzz::is_fixed_width(result), "a size string is ten digits");
	// GLib's regular expressions see the text up to its first NUL, and
	// find nothing in text that is not UTF-8.
	const std::string text{expr.c_str()};
	if (text.find_first_of(Digits) == std::string::npos ||
	    !g_utf8_validate(text.c_str(), -1, nullptr))
		return 0;
	Fuzz::check(size_to_string(expr, !is_first) == result,
	            "with a number, the side plays no part");
	const auto expected{expected_size(text)};
	Fuzz::check(expected.empty() || result == expected,
	            "a size is its first number times its unit");
	return 0;
}
