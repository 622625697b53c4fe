// Widths go by what a terminal shows, not by bytes or characters, so that
// columns of any script line up and a cut line fits.
#include "vek-cli-columns.hh"

#include <algorithm>
#include <cstdlib>

#include <sys/ioctl.h>

using namespace VekCli;

namespace {

// No terminal is wider; a larger $COLUMNS is a mistake, not a width.
constexpr size_t MaxTerminalColumns = 10000;

// Between two columns of a table.
constexpr std::string_view ColumnGap = "  ";

// The character at p and its bytes in text (which ends at end), or
// U+FFFD and one byte for a byte that is not UTF-8.
gunichar
char_at(const char* p, const char* end, size_t& bytes)
{
	const gunichar c = g_utf8_get_char_validated(p, end - p);
	if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
		bytes = 1;
		return 0xfffd;
	}
	bytes = static_cast<size_t>(g_utf8_next_char(p) - p);
	return c;
}

std::string
valid_utf8(std::string_view text)
{
	if (g_utf8_validate_len(text.data(), text.size(), nullptr))
		return std::string{text};
	g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
	return valid;
}

// The first characters of valid text that take at most columns.
std::string_view
head_within(std::string_view text, size_t columns)
{
	size_t used = 0;
	const char* p = text.data();
	const char* end = p + text.size();
	while (p != end) {
		size_t bytes = 0;
		const size_t width = char_width(char_at(p, end, bytes));
		if (used + width > columns)
			break;
		used += width;
		p += bytes;
	}
	return text.substr(0, static_cast<size_t>(p - text.data()));
}

// The last characters of valid text that take at most columns, without a
// combining mark whose character was left out.
std::string_view
tail_within(std::string_view text, size_t columns)
{
	size_t used = 0;
	const char* begin = text.data();
	const char* p = begin + text.size();
	while (p != begin) {
		const char* prev = g_utf8_find_prev_char(begin, p);
		const size_t width = char_width(g_utf8_get_char(prev));
		if (used + width > columns)
			break;
		used += width;
		p = prev;
	}
	const char* end = begin + text.size();
	while (p != end && g_unichar_iszerowidth(g_utf8_get_char(p)))
		p = g_utf8_next_char(p);
	return text.substr(static_cast<size_t>(p - begin));
}

// text and blanks after it to take columns.
std::string
padded(std::string text, size_t columns)
{
	const size_t width = text_width(text);
	if (width < columns)
		text.append(columns - width, ' ');
	return text;
}

} // namespace

size_t
VekCli::char_width(gunichar c)
{
	if (g_unichar_iszerowidth(c))
		return 0;
	return g_unichar_iswide(c) ? 2 : 1;
}

size_t
VekCli::text_width(std::string_view text)
{
	size_t width = 0;
	const char* end = text.data() + text.size();
	for (const char* p = text.data(); p != end;) {
		size_t bytes = 0;
		width += char_width(char_at(p, end, bytes));
		p += bytes;
	}
	return width;
}

std::string_view
VekCli::ellipsis_for(const Charset& charset)
{
	// from_utf8 writes a character that the set lacks as an escape.
	return charset.from_utf8(Ellipsis).rfind("\\u", 0) == 0 ? "..." : Ellipsis;
}

std::string
VekCli::cut_to_width(std::string_view text, size_t columns, Cut cut, std::string_view mark)
{
	if (text_width(text) <= columns)
		return std::string{text};
	const size_t mark_width = text_width(mark);
	// Too narrow for the ellipsis: the text alone, cut.
	const bool marked = columns >= mark_width;
	const size_t room = marked ? columns - mark_width : columns;
	const std::string valid = valid_utf8(text);
	std::string out;
	if (cut == Cut::End) {
		out.append(head_within(valid, room));
		if (marked)
			out.append(mark);
	} else {
		if (marked)
			out.append(mark);
		out.append(tail_within(valid, room));
	}
	return out;
}

size_t
VekCli::terminal_width(int fd)
{
	struct winsize size {};
	if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
		return size.ws_col;
	const char* columns = g_getenv("COLUMNS");
	guint64 number = 0;
	if (columns &&
	    g_ascii_string_to_unsigned(columns, 10, 1, MaxTerminalColumns, &number, nullptr))
		return static_cast<size_t>(number);
	return DefaultTerminalColumns;
}

std::string
VekCli::table_lines(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<Column>& columns, size_t width, std::string_view mark)
{
	const size_t n = columns.size();
	if (n == 0)
		return {};
	// Each column as wide as its widest text, within its bounds.
	std::vector<size_t> widths(n, 0);
	for (const auto& row : rows)
		for (size_t i = 0; i != n && i != row.size(); ++i)
			widths[i] = std::max(widths[i],
			                     std::min(text_width(row[i]), columns[i].most));
	size_t total = ColumnGap.size() * (n - 1);
	for (const auto w : widths)
		total += w;
	// The widest column that may shrink goes down to the next widest, or as
	// far as the line needs; each step narrows the line or a column.
	while (total > width) {
		size_t widest = n;
		for (size_t i = 0; i != n; ++i)
			if (widths[i] > columns[i].least &&
			    (widest == n || widths[i] > widths[widest]))
				widest = i;
		if (widest == n)
			break;
		size_t next = 0;
		for (size_t i = 0; i != n; ++i)
			if (i != widest && widths[i] > columns[i].least)
				next = std::max(next, widths[i]);
		const size_t excess = total - width;
		const size_t w = widths[widest];
		size_t target = std::max(
			{columns[widest].least, next, w > excess ? w - excess : 0});
		if (target == w)
			target = w - 1;
		total -= w - target;
		widths[widest] = target;
	}
	std::string out;
	for (const auto& row : rows) {
		std::string line;
		for (size_t i = 0; i != n; ++i) {
			const std::string text = i < row.size() ? row[i] : std::string{};
			auto cell = cut_to_width(text, widths[i], columns[i].cut, mark);
			if (i + 1 != n)
				line.append(padded(std::move(cell), widths[i])).append(ColumnGap);
			else
				line.append(cell);
		}
		out.append(line).append("\n");
	}
	return out;
}
