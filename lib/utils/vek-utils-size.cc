// Size expressions: a number with an optional unit as the ten-digit size
// string of a range bound.
#include "vek-utils.hh"

#include <limits>
#include <string_view>

#include "vek-utils-fixed-width.hh"

using namespace Vek;

static constexpr const char* SizeMin = "0000000000";
static constexpr const char* SizeMax = "9999999999";

// Not anchored: the first run of digits counts, with the unit right after it.
static constexpr const char* SizePattern = "(\\d+)(b|k|kb|m|mb|g|gb)?";

// A unit multiplies by a power of 1024.
static constexpr int KiloShift = 10;
static constexpr int MegaShift = 20;
static constexpr int GigaShift = 30;

// Where a size too large to hold stops; it prints as the open upper bound.
static constexpr int64_t LargestSize = std::numeric_limits<int64_t>::max();

static constexpr int DecimalBase = 10;

std::string
Vek::size_to_string(int64_t size)
{
	return fixed_width_string(size);
}

static std::string
size_boundary(bool is_first)
{
	return is_first ? SizeMin : SizeMax;
}

// The leading ASCII digits of digits as a number, as atoll reads them, but
// saturated at the largest int64_t instead of overflowing.
static int64_t
saturated_number(std::string_view digits)
{
	int64_t num = 0;
	for (const char kar : digits) {
		if (!g_ascii_isdigit(kar))
			break;
		const int digit = kar - '0';
		if (num > (LargestSize - digit) / DecimalBase)
			return LargestSize;
		num = num * DecimalBase + digit;
	}
	return num;
}

// num shifted left, saturated rather than shifted past the sign bit.
static int64_t
saturated_shift(int64_t num, int shift)
{
	if (num > (LargestSize >> shift))
		return LargestSize;
	return num << shift;
}

static int
unit_shift(char unit)
{
	switch (g_ascii_tolower(unit)) {
	case 'k': return KiloShift;
	case 'm': return MegaShift;
	case 'g': return GigaShift;
	default: return 0; // b, or no unit
	}
}

// The size that the match names: its digits and, if present, its unit.
static int64_t
matched_size(const GMatchInfo* info)
{
	g_autofree char* digits = g_match_info_fetch(info, 1);
	const int64_t num = saturated_number(digits ? digits : "");

	g_autofree char* unit = g_match_info_fetch(info, 2); // "" when the unit is absent
	const int shift = unit ? unit_shift(unit[0]) : 0;

	return saturated_shift(num, shift);
}

// The size pattern, compiled once for the process (GRegex may be shared
// between threads); nullptr if GLib refused it.
static const GRegex*
size_regex()
{
	static GRegex* const rx = [] {
		g_autoptr(GError) err{};
		GRegex* compiled = g_regex_new(SizePattern, G_REGEX_CASELESS,
		                               static_cast<GRegexMatchFlags>(0), &err);
		if (!compiled)
			g_warning("size expression: %s", err ? err->message : "?");
		return compiled;
	}();
	return rx;
}

// What the pattern finds in ASCII text, found without it: in ASCII, \d is
// 0 to 9 and the units are the letters themselves in either case. The size
// string, or the open bound when there is no digit.
static std::string
ascii_size_string(std::string_view val, bool is_first)
{
	size_t start{0};
	while (start != val.size() && !g_ascii_isdigit(val[start]))
		++start;
	if (start == val.size())
		return size_boundary(is_first);
	size_t end{start};
	while (end != val.size() && g_ascii_isdigit(val[end]))
		++end;
	const int64_t num = saturated_number(val.substr(start, end - start));
	const int shift = end != val.size() ? unit_shift(val[end]) : 0;
	return size_to_string(saturated_shift(num, shift));
}

static bool
is_ascii(std::string_view text)
{
	for (const char c : text)
		if (static_cast<unsigned char>(c) >= 0x80)
			return false;
	return true;
}

std::string
Vek::size_to_string(const std::string& val, bool is_first)
{
	if (val.empty())
		return size_boundary(is_first);
	// The pattern sees text only up to the first NUL.
	const std::string_view text{val.c_str()};
	if (is_ascii(text))
		return ascii_size_string(text, is_first);

	const GRegex* rx = size_regex();
	if (!rx)
		return size_boundary(is_first);

	g_autoptr(GMatchInfo) info{};
	if (g_regex_match(rx, val.c_str(), static_cast<GRegexMatchFlags>(0), &info))
		return size_to_string(matched_size(info));
	return size_boundary(is_first);
}
