// Size expressions: a number with an optional unit as the ten-digit size
// string of a range bound. The reader says which part of the text counted;
// size_to_string is the reader's bound.
#include "vek-utils.hh"

#include <limits>
#include <string_view>

#include "vek-utils-fixed-width.hh"
#include "vek-utils-reading.hh"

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

// The length of the unit at text[at] as a person reads it, the longest
// that the pattern knows (b, k, kb, m, mb, g, gb, in any case); 0 for none.
// The pattern takes "k" before "kb", to the same size.
static size_t
unit_length(std::string_view text, size_t at)
{
	if (at == text.size())
		return 0;
	const char unit = g_ascii_tolower(text[at]);
	if (unit == 'b')
		return 1;
	if (unit != 'k' && unit != 'm' && unit != 'g')
		return 0;
	const bool bytes_after = at + 1 < text.size() && g_ascii_tolower(text[at + 1]) == 'b';
	return bytes_after ? 2 : 1;
}

// The reading of the size whose digits are text[start, end): as typed when
// they and their unit are all of val.
static BoundReading
size_reading(const std::string& val, std::string_view text, size_t start, size_t end)
{
	const int64_t num = saturated_number(text.substr(start, end - start));
	const int shift = end != text.size() ? unit_shift(text[end]) : 0;
	BoundReading reading{size_to_string(saturated_shift(num, shift))};
	const size_t span_end = end + unit_length(text, end);
	const auto digits{text.substr(start, end - start)};
	const auto unit{text.substr(end, span_end - end)};
	if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
		// Digits of another script: the number counts from its ASCII digits
		reading.reading = Reading::ReadAs;
		reading.read_as = std::to_string(num) + std::string{unit};
	} else if (start != 0 || span_end != val.size()) {
		reading.reading = Reading::ReadAs;
		reading.read_as = std::string{text.substr(start, span_end - start)};
	}
	return reading;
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

static bool
is_ascii(std::string_view text)
{
	for (const char c : text)
		if (static_cast<unsigned char>(c) >= 0x80)
			return false;
	return true;
}

// Where the pattern finds the digits in text, in start and end; false
// when it finds none. In ASCII, \d is 0 to 9, so the first run of those is
// found without it.
static bool
find_size_digits(std::string_view text, size_t* start, size_t* end)
{
	if (is_ascii(text)) {
		size_t at{0};
		while (at != text.size() && !g_ascii_isdigit(text[at]))
			++at;
		if (at == text.size())
			return false;
		*start = at;
		while (at != text.size() && g_ascii_isdigit(text[at]))
			++at;
		*end = at;
		return true;
	}

	const GRegex* rx = size_regex();
	if (!rx)
		return false;
	g_autoptr(GMatchInfo) info{};
	if (!g_regex_match(rx, text.data(), static_cast<GRegexMatchFlags>(0), &info))
		return false;
	int match_start{}, match_end{};
	g_match_info_fetch_pos(info, 1, &match_start, &match_end);
	*start = static_cast<size_t>(match_start);
	*end = static_cast<size_t>(match_end);
	return true;
}

BoundReading
Vek::read_size_bound(const std::string& val, bool is_first)
{
	// The pattern sees text only up to the first NUL.
	const std::string_view text{val.c_str()};
	size_t start{}, end{};
	if (val.empty())
		return {size_boundary(is_first)};
	if (!find_size_digits(text, &start, &end))
		return {size_boundary(is_first), Reading::NoSize};
	return size_reading(val, text, start, end);
}

std::string
Vek::size_to_string(const std::string& val, bool is_first)
{
	return read_size_bound(val, is_first).bound;
}
