// Times and sizes are stored as ten decimal digits, so that range bounds
// compare as text; this is the one formatting that both use. Private to the
// helpers: not installed.
#ifndef VEK_UTILS_FIXED_WIDTH_HH__
#define VEK_UTILS_FIXED_WIDTH_HH__

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <glib.h>

// The format reads a long, and a time or a size is a 64-bit number.
static_assert(sizeof(long) >= sizeof(int64_t), "the fixed-width format needs a 64-bit long");

static constexpr const char* InternalDateFormat = "%010li";
static constexpr const char* InternalDateMin = "0000000000";
static constexpr const char* InternalDateMax = "9999999999";

// The largest number that ten digits hold; a larger one would lose its
// last digits, so it becomes the open upper bound instead.
static constexpr int64_t FixedWidthMax = 9999999999;

// Ten characters and the terminating NUL: a negative number keeps its
// first ten characters, as stored values already have them.
static constexpr size_t FixedWidthBufSize = 11;
static constexpr size_t FixedWidthDigits = FixedWidthBufSize - 1;

// The hundred pairs of decimal digits, "00" to "99", one after the other.
inline constexpr auto DigitPairs = [] {
	std::array<char, 200> pairs{};
	for (size_t n = 0; n != pairs.size() / 2; ++n) {
		pairs[2 * n] = static_cast<char>('0' + n / 10);
		pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
	}
	return pairs;
}();

// The five digits of num (below 100000) at out: a pair, a pair and one.
inline void
write_five_digits(uint32_t num, char* out)
{
	static constexpr uint32_t Base = 10;
	static constexpr uint32_t PairBase = 100;
	out[4] = static_cast<char>('0' + num % Base);
	num /= Base;
	memcpy(out + 2, &DigitPairs[2 * (num % PairBase)], 2);
	memcpy(out, &DigitPairs[2 * (num / PairBase)], 2);
}

// The digits of a number from 0 to FixedWidthMax, written by hand: this
// is what the format makes of them, at a fraction of the cost of a printf.
// The two halves are apart from the first division on, so that neither
// waits for the other's.
inline std::string
ten_digits(int64_t num)
{
	static constexpr int64_t HalfBase = 100000;
	char digits[FixedWidthDigits];
	write_five_digits(static_cast<uint32_t>(num / HalfBase), digits);
	write_five_digits(static_cast<uint32_t>(num % HalfBase), digits + FixedWidthDigits / 2);
	return std::string(digits, FixedWidthDigits);
}

// num as ten sortable digits; beyond ten digits, the open upper bound.
inline std::string
fixed_width_string(int64_t num)
{
	if (num > FixedWidthMax)
		return InternalDateMax;
	if (num >= 0)
		return ten_digits(num);

	char buf[FixedWidthBufSize];
	g_snprintf(buf, sizeof(buf), InternalDateFormat, static_cast<long>(num));
	return buf;
}

#endif /* VEK_UTILS_FIXED_WIDTH_HH__ */
