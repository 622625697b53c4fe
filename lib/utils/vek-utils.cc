#include "vek-utils.hh"

#include <cstdlib>
#include <array>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <string_view>

#include <glib/gprintf.h>

#include "vek-util.h"

using namespace Vek;

std::string
Vek::quote(const std::string& str)
{
	std::string quoted;
	quoted.reserve(str.size() + 2);
	quoted += '"';
	for (const char kar : str) {
		if (kar == '"' || kar == '\\')
			quoted += '\\';
		quoted += kar;
	}
	quoted += '"';
	return quoted;
}

std::string
Vek::format(const char* frm, va_list args)
{
	char* str{};
	if (g_vasprintf(&str, frm, args) == -1) {
		std::cerr << "string format failed" << std::endl;
		return {};
	}
	std::string result{str};
	g_free(str);
	return result;
}

std::string
Vek::format(const char* frm, ...)
{
	va_list args;
	va_start(args, frm);
	auto str{format(frm, args)};
	va_end(args);
	return str;
}

static gunichar
unichar_tolower(gunichar uc)
{
	if (!g_unichar_isalpha(uc))
		return uc;
	if (g_unichar_get_script(uc) != G_UNICODE_SCRIPT_LATIN)
		return g_unichar_tolower(uc);

	// Latin letters without a decomposition that still have a plain form.
	switch (uc) {
	case 0x00c6: // Æ
	case 0x00e6: // æ
		return 'e';
	case 0x00f8: // ø
		return 'o';
	case 0x0110: // Đ
	case 0x0111: // đ
		return 'd';
	default:
		return g_unichar_tolower(uc);
	}
}

// Appends the flat form of the character uc to gstr.
static void
append_flat(GString* gstr, gunichar uc)
{
	gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
	const auto count = g_unichar_fully_decompose(uc, TRUE, parts, G_N_ELEMENTS(parts));
	for (gsize i = 0; i < count; ++i)
		if (g_unichar_combining_class(parts[i]) == 0)
			g_string_append_unichar(gstr, unichar_tolower(parts[i]));
}

// Latin-1 and the Latin Extended blocks, the letters of most mail that is
// not ASCII, are flattened from a table made once from append_flat.
static constexpr gunichar LatinFlatEnd = 0x250;

static const std::array<std::string, LatinFlatEnd>&
latin_flat()
{
	static const auto table = [] {
		std::array<std::string, LatinFlatEnd> flat;
		GString* gstr = g_string_new(nullptr);
		for (gunichar uc = 0; uc != LatinFlatEnd; ++uc) {
			g_string_truncate(gstr, 0);
			append_flat(gstr, uc);
			flat[uc].assign(gstr->str, gstr->len);
		}
		g_string_free(gstr, TRUE);
		return flat;
	}();
	return table;
}

// The byte with an ASCII capital lowered; inline, unlike g_ascii_tolower.
static char
lower_ascii(char c)
{
	return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Returns a newly allocated flattened text, or NULL.
//
// NFKD decomposes each character on its own and then only reorders
// combining marks, which are dropped here anyway; so decomposing character
// by character gives what g_utf8_normalize (G_NORMALIZE_ALL) would, without
// its intermediate buffers.
static char*
gx_utf8_flatten(const gchar* str, gssize len)
{
	g_return_val_if_fail(str, nullptr);

	// Decomposition trusts its input (as g_utf8_normalize lets overlong
	// sequences and surrogates through), so check first.
	if (!g_utf8_validate(str, len, nullptr))
		return nullptr;

	const char* const end = str + (len < 0 ? strlen(str) : len);
	GString* gstr = g_string_sized_new(end - str);
	for (const char* cur = str; cur < end; cur = g_utf8_next_char(cur)) {
		if (static_cast<unsigned char>(*cur) < 0x80) {
			// ASCII decomposes to itself and has no marks.
			g_string_append_c(gstr, lower_ascii(*cur));
			continue;
		}
		const gunichar uc = g_utf8_get_char(cur);
		if (uc < LatinFlatEnd) {
			// Most flat forms are one letter, which is appended inline.
			const auto& flat = latin_flat()[uc];
			if (flat.size() == 1)
				g_string_append_c(gstr, flat.front());
			else
				g_string_append_len(gstr, flat.data(), flat.size());
		} else
			append_flat(gstr, uc);
	}

	return g_string_free(gstr, FALSE);
}

std::string
Vek::utf8_flatten(const char* str)
{
	if (!str)
		return {};

	// ASCII text, the usual case, is measured and checked in one pass and
	// lowered as it is copied: no strlen, and no memcpy for a short word.
	size_t len{0};
	while (str[len] != '\0' && static_cast<unsigned char>(str[len]) < 0x80)
		++len;
	if (str[len] == '\0') {
		std::string lower;
		if (len > lower.capacity()) // a short word fits without a call
			lower.reserve(len);
		for (size_t i = 0; i != len; ++i)
			lower += lower_ascii(str[i]);
		return lower;
	}

	char* flat = gx_utf8_flatten(str, -1);
	if (!flat)
		return {};
	std::string result{flat};
	g_free(flat);
	return result;
}

// Whether the bytes of text at i are C2 80 to C2 9F, a control character
// beyond ASCII.
static bool
is_c1_control_at(std::string_view text, size_t i)
{
	return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
	       static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
	       static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// Whether the byte is a blank or an ASCII control, which becomes one.
static bool
is_ascii_blank_or_control(char c)
{
	const auto byte = static_cast<unsigned char>(c);
	return byte == ' ' || byte < 0x20 || byte == 0x7f;
}

// How many bytes starting at i become one blank: 1 for a blank or an ASCII
// control, 2 for a control beyond ASCII, else 0.
static size_t
blank_at(std::string_view text, size_t i)
{
	if (is_ascii_blank_or_control(text[i]))
		return 1;
	return is_c1_control_at(text, i) ? 2 : 0;
}

// The same for the bytes that end just before end.
static size_t
blank_before(std::string_view text, size_t end)
{
	if (end >= 2 && is_c1_control_at(text, end - 2))
		return 2;
	return is_ascii_blank_or_control(text[end - 1]) ? 1 : 0;
}

// Whether any of the eight bytes of word may be unclean: below 0x20, 0x7f or
// 0xc2. Exact for the first two, and never misses; it lets the bytes that
// need no look be skipped eight at a time.
static bool
may_be_unclean(uint64_t word)
{
	constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
	// A byte below n sets its high bit in (word - n * Ones) & ~word.
	auto any_below = [&](uint64_t w, uint8_t n) { return (w - n * Ones) & ~w & Highs; };
	return any_below(word, 0x20) | any_below(word ^ (0x7f * Ones), 1) |
	       any_below(word ^ (0xc2 * Ones), 1);
}

bool
Vek::utf8_is_clean(std::string_view text)
{
	if (text.empty())
		return true;
	if (text.front() == ' ' || text.back() == ' ')
		return false;

	size_t i{0};
	for (uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
		memcpy(&word, text.data() + i, sizeof word);
		if (may_be_unclean(word))
			break;
	}
	for (; i != text.size(); ++i)
		if (text[i] != ' ' && blank_at(text, i) != 0)
			return false;
	return true;
}

std::string
Vek::utf8_clean(const std::string& dirty)
{
	std::string_view text{dirty.c_str()}; // the text ends at its first NUL

	// What would become blanks at both ends is trimmed before the copy,
	// which then holds only what stays.
	size_t first{0}, end{text.size()};
	while (first < end) {
		const auto n = blank_at(text, first);
		if (n == 0)
			break;
		first += n;
	}
	while (end > first) {
		const auto n = blank_before(text, end);
		if (n == 0)
			break;
		end -= n;
	}
	text = text.substr(first, end - first);

	// The control characters beyond ASCII, U+0080 to U+009F, are C2 80 to
	// C2 9F, and a C2 never continues another sequence; so a scan of the
	// bytes finds the controls that decoding would, and every other byte,
	// valid UTF-8 or not, passes through unchanged either way.
	std::string clean;
	clean.reserve(text.size());
	for (size_t i = 0; i != text.size(); ++i) {
		const auto blank = blank_at(text, i);
		if (blank == 0)
			clean += text[i];
		else {
			clean += ' ';
			i += blank - 1;
		}
	}
	return clean;
}

/* date expressions */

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

// Shared by times and sizes: both are stored as ten sortable digits.
static std::string
fixed_width_string(int64_t num)
{
	if (num > FixedWidthMax)
		return InternalDateMax;

	char buf[FixedWidthBufSize];
	g_snprintf(buf, sizeof(buf), InternalDateFormat, static_cast<long>(num));
	return buf;
}

std::string
Vek::date_to_time_t_string(int64_t t)
{
	return fixed_width_string(t);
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
	GDateTime* midnight = g_date_time_new_local(year, month, day, 0, 0, 0);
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
		GDateTime* now = g_date_time_new_now_local();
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

	GDateTime* now = g_date_time_new_now_local();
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

	GDateTime* dt = g_date_time_new_local(tbuf.tm_year + TmYearOrigin, tbuf.tm_mon + 1,
	                                      tbuf.tm_mday, tbuf.tm_hour, tbuf.tm_min,
	                                      static_cast<gdouble>(tbuf.tm_sec));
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

/* size expressions */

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
	char* digits = g_match_info_fetch(info, 1);
	const int64_t num = saturated_number(digits ? digits : "");
	g_free(digits);

	char* unit = g_match_info_fetch(info, 2); // "" when the unit is absent
	const int shift = unit ? unit_shift(unit[0]) : 0;
	g_free(unit);

	return saturated_shift(num, shift);
}

std::string
Vek::size_to_string(const std::string& val, bool is_first)
{
	if (val.empty())
		return size_boundary(is_first);

	GError* err{};
	GRegex* rx = g_regex_new(SizePattern, G_REGEX_CASELESS,
	                         static_cast<GRegexMatchFlags>(0), &err);
	if (!rx) {
		g_warning("size expression: %s", err ? err->message : "?");
		g_clear_error(&err);
		return size_boundary(is_first);
	}

	GMatchInfo* info{};
	std::string result;
	if (g_regex_match(rx, val.c_str(), static_cast<GRegexMatchFlags>(0), &info))
		result = size_to_string(matched_size(info));
	else
		result = size_boundary(is_first);

	g_match_info_free(info);
	g_regex_unref(rx);
	return result;
}

/* string lists, path canonicalisation and check assertions */

StringVec
Vek::split(const std::string& str, const std::string& sepa)
{
	StringVec vec;
	char** parts = g_strsplit(str.c_str(), sepa.c_str(), -1);
	if (!parts) // an empty separator
		return vec;
	for (auto part = parts; *part; ++part)
		vec.emplace_back(*part);
	g_strfreev(parts);
	return vec;
}

std::string
Vek::canonicalize_filename(const std::string& path, const std::string& relative_to)
{
	char* canon = vek_canonicalize_filename(
	    path.c_str(), relative_to.empty() ? nullptr : relative_to.c_str());
	if (!canon)
		return {};
	std::string result{canon};
	g_free(canon);
	return result;
}

// The signature texts are fixed, as G_STRFUNC's text differs between
// compilers.
void
Vek::assert_equal(const std::string& s1, const std::string& s2)
{
	if (g_strcmp0(s1.c_str(), s2.c_str()) != 0)
		g_assertion_message_cmpstr(nullptr, __FILE__, __LINE__,
					   "void Vek::assert_equal(const string&, const string&)",
					   "s1.c_str() == s2.c_str()", s1.c_str(), "==",
					   s2.c_str());
}

void
Vek::assert_equal(const StringVec& v1, const StringVec& v2)
{
	if (v1.size() != v2.size())
		g_assertion_message_cmpnum(
		    nullptr, __FILE__, __LINE__,
		    "void Vek::assert_equal(const StringVec&, const StringVec&)",
		    "v1.size() == v2.size()", static_cast<long double>(v1.size()), "==",
		    static_cast<long double>(v2.size()), 'i');

	const auto common = v1.size() < v2.size() ? v1.size() : v2.size();
	for (size_t i = 0; i != common; ++i)
		assert_equal(v1[i], v2[i]);
}

static gboolean
no_log_is_fatal(const char*, GLogLevelFlags, const char*, gpointer)
{
	return FALSE;
}

void
Vek::allow_warnings()
{
	g_test_log_set_fatal_handler(no_log_is_fatal, nullptr);
}
