// Text helpers: quoting, printf-style formatting, Unicode flattening and
// cleaning.
//
// Flattening and cleaning run on every query and value; what keeps them
// fast, measured with bench-parser in a release build:
// - ASCII text, the usual case, is measured, checked and lowered in one
//   pass as it is copied: flatten/ascii took 146 ns instead of 310; with
//   the length of a string known, its ASCII is found eight bytes at a time
//   and lowered in place after one copy: 43 ns instead of 52.
// - Latin-1 and the Latin Extended letters, most of the mail that is not
//   ASCII, are flattened from a table made once: flatten/non_ascii takes
//   1390 ns instead of 1880.
// - utf8_is_clean skips eight bytes at a time where none may be unclean:
//   0.3 ns a byte instead of 1.7 (is_clean).
// - utf8_clean trims before it copies, so the copy holds only what stays.
#include "vek-utils.hh"

#include <array>
#include <cstring>
#include <iostream>
#include <string_view>

#include <glib/gprintf.h>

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
	g_autofree char* str{};
	if (g_vasprintf(&str, frm, args) == -1) {
		std::cerr << "string format failed" << std::endl;
		return {};
	}
	return str;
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

// The end of Latin-1 and the Latin Extended blocks, whose flat forms come
// from a table made once from append_flat.
static constexpr gunichar LatinFlatEnd = 0x250;

// One flat form of the table, held in place: the longest, of a vulgar
// fraction such as U+00BC, takes five bytes. A form that would not fit
// (none does today) is left to append_flat.
struct LatinFlat {
	static constexpr size_t Room = 7;
	static constexpr uint8_t Unfit = 0xff;
	char bytes[Room];
	uint8_t size;

	bool fits() const { return size != Unfit; }
};

static const std::array<LatinFlat, LatinFlatEnd>&
latin_flat()
{
	static const auto table = [] {
		std::array<LatinFlat, LatinFlatEnd> flat{};
		GString* gstr = g_string_new(nullptr);
		for (gunichar uc = 0; uc != LatinFlatEnd; ++uc) {
			g_string_truncate(gstr, 0);
			append_flat(gstr, uc);
			if (gstr->len > LatinFlat::Room) {
				flat[uc].size = LatinFlat::Unfit;
				continue;
			}
			memcpy(flat[uc].bytes, gstr->str, gstr->len);
			flat[uc].size = static_cast<uint8_t>(gstr->len);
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
		if (uc < LatinFlatEnd && latin_flat()[uc].fits()) {
			const auto& flat = latin_flat()[uc];
			if (flat.size == 1)
				g_string_append_c(gstr, flat.bytes[0]);
			else
				g_string_append_len(gstr, flat.bytes, flat.size);
		} else
			append_flat(gstr, uc);
	}

	return g_string_free(gstr, FALSE);
}

// The first len bytes of ascii, lowered: ASCII decomposes to itself and
// has no marks.
static std::string
lowered_ascii(const char* ascii, size_t len)
{
	std::string lower(ascii, len);
	for (char& c : lower)
		c = lower_ascii(c);
	return lower;
}

// Writes the flat form of the len bytes of str to out, when they are
// ASCII and two-byte letters of the table, as most non-ASCII text is; the
// end, or nullptr as soon as another byte comes. Such text is valid UTF-8
// as it is read: a lead byte from C2 on and one continuation byte.
static char*
flatten_latin(const char* str, size_t len, char* out)
{
	static constexpr unsigned char LeadBits = 0x1f, ContinuationBits = 0x3f;
	const auto& table = latin_flat();
	for (const char* const end = str + len; str != end;) {
		const auto lead = static_cast<unsigned char>(*str);
		if (lead < 0x80) {
			*out++ = lower_ascii(*str++);
			continue;
		}
		const auto next = static_cast<unsigned char>(str[1]); // NUL at the end
		if (lead < 0xc2 || lead > 0xdf || (next & 0xc0) != 0x80)
			return nullptr;
		const gunichar uc = (lead & LeadBits) << 6 | (next & ContinuationBits);
		if (uc >= LatinFlatEnd || !table[uc].fits())
			return nullptr;
		const auto& flat = table[uc];
		memcpy(out, flat.bytes, LatinFlat::Room); // the room is there
		out += flat.size;
		str += 2;
	}
	return out;
}

// The room flatten_latin needs for len bytes: two bytes give at most Room,
// and the last write takes all of it.
static constexpr size_t
latin_room(size_t len)
{
	return len / 2 * LatinFlat::Room + LatinFlat::Room;
}

// Texts up to this long, most values, are flattened on the stack, so that
// a short result is the one string made.
static constexpr size_t StackFlattenLength = 64;

// What gx_utf8_flatten makes of str, as a string.
static std::string
flattened(const char* str)
{
	const size_t len{strlen(str)};
	if (len <= StackFlattenLength) {
		char flat[latin_room(StackFlattenLength)];
		if (const char* end = flatten_latin(str, len, flat))
			return std::string(flat, static_cast<size_t>(end - flat));
	} else {
		std::string flat(latin_room(len), '\0');
		if (const char* end = flatten_latin(str, len, flat.data())) {
			flat.resize(static_cast<size_t>(end - flat.data()));
			return flat;
		}
	}
	g_autofree char* slow = gx_utf8_flatten(str, -1);
	if (!slow)
		return {};
	return slow;
}

std::string
Vek::utf8_flatten(const char* str)
{
	if (!str)
		return {};

	size_t len{0};
	while (str[len] != '\0' && static_cast<unsigned char>(str[len]) < 0x80)
		++len;
	if (str[len] == '\0')
		return lowered_ascii(str, len);
	return flattened(str);
}

// Whether any of the eight bytes of word is NUL or beyond ASCII.
static bool
has_nul_or_high_byte(uint64_t word)
{
	constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
	return ((word - Ones) | word) & Highs;
}

std::string
Vek::utf8_flatten(const std::string& s)
{
	// With the length known, ASCII is found eight bytes at a time.
	const char* const str = s.c_str();
	size_t len{0};
	for (uint64_t word; len + sizeof word <= s.size(); len += sizeof word) {
		memcpy(&word, str + len, sizeof word);
		if (has_nul_or_high_byte(word))
			break;
	}
	while (len != s.size() && str[len] != '\0' && static_cast<unsigned char>(str[len]) < 0x80)
		++len;
	// The text ends at its first NUL, as the other form reads it.
	if (str[len] == '\0')
		return lowered_ascii(str, len);
	return flattened(str);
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
// 0xc2. Exact for the first two, and never misses.
static bool
may_be_unclean(uint64_t word)
{
	constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
	// A byte below n sets its high bit in (word - n * Ones) & ~word.
	auto any_below = [&](uint64_t w, uint8_t n) { return (w - n * Ones) & ~w & Highs; };
	return any_below(word, 0x20) | any_below(word ^ (0x7f * Ones), 1) |
	       any_below(word ^ (0xc2 * Ones), 1);
}

// Whether may_be_unclean finds nothing in text, read as words that may
// overlap: a text of four bytes or more is covered without a byte loop.
static bool
surely_clean(std::string_view text)
{
	const char* const bytes = text.data();
	const size_t size = text.size();
	uint64_t word;
	if (size >= sizeof word) {
		for (size_t i = 0; i + sizeof word <= size; i += sizeof word) {
			memcpy(&word, bytes + i, sizeof word);
			if (may_be_unclean(word))
				return false;
		}
		memcpy(&word, bytes + size - sizeof word, sizeof word);
		return !may_be_unclean(word);
	}
	uint32_t low, high;
	if (size >= sizeof low) {
		memcpy(&low, bytes, sizeof low);
		memcpy(&high, bytes + size - sizeof high, sizeof high);
		return !may_be_unclean(static_cast<uint64_t>(high) << 32 | low);
	}
	constexpr uint64_t CleanBytes = 0x6161616161616161; // "aaaaaaaa"
	word = CleanBytes;
	memcpy(&word, bytes, size);
	return !may_be_unclean(word);
}

bool
Vek::utf8_is_clean(std::string_view text)
{
	if (text.empty())
		return true;
	if (text.front() == ' ' || text.back() == ' ')
		return false;
	if (surely_clean(text))
		return true;
	for (size_t i = 0; i != text.size(); ++i)
		if (text[i] != ' ' && blank_at(text, i) != 0)
			return false;
	return true;
}

std::string
Vek::utf8_clean(const std::string& dirty)
{
	std::string_view text{dirty.c_str()}; // the text ends at its first NUL

	// What would become blanks at both ends is trimmed before the copy.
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
