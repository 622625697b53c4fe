// Text laid out in terminal columns: the width a terminal gives UTF-8 text,
// text cut to a width with an ellipsis, the width of the terminal, and the
// widths of a table's columns so that its lines fit in it.
#ifndef VEK_CLI_COLUMNS_HH__
#define VEK_CLI_COLUMNS_HH__

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "vek-cli-charset.hh"

namespace VekCli {

// The width of a line where the terminal's cannot be learnt.
inline constexpr size_t DefaultTerminalColumns = 80;

// The columns a terminal gives c: two for East Asian wide characters, none
// for combining marks, else one.
size_t char_width(gunichar c);

// The columns that text takes on a terminal; a byte that is not UTF-8
// takes one.
size_t text_width(std::string_view text);

// Which end of a text goes when it is cut: its end (a subject), or its
// front (a path, whose file name says the most).
enum struct Cut { End, Front };

// The mark of a cut, in UTF-8.
inline constexpr std::string_view Ellipsis = "\u2026";

// text as it is when it takes at most columns, else cut at a character
// boundary, with mark (in UTF-8) where it was cut, to take at most columns;
// a byte that is not UTF-8 in a cut text becomes U+FFFD.
std::string cut_to_width(std::string_view text, size_t columns, Cut cut = Cut::End,
                         std::string_view mark = Ellipsis);

// The mark of a cut for text that goes out in charset: Ellipsis, else
// "..." where the character set lacks it.
std::string_view ellipsis_for(const Charset& charset);

// The width of the terminal on fd: its window size, else $COLUMNS, else
// DefaultTerminalColumns.
size_t terminal_width(int fd);

// A column of a table: the fewest columns that it is cut to, the most
// it ever takes, and which end of its text goes.
struct Column {
	size_t least;
	size_t most;
	Cut cut;
};

// The table rows (each a text, in UTF-8, for each of columns) as lines of
// width at most width where the columns' least widths allow: each column
// as wide as its widest text (at most its most), and while the line is too
// wide, the widest column that may shrink cut down, one after the other.
// Columns are apart by two blanks, and padded but for the last.
// A text is cut with mark.
std::string table_lines(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<Column>& columns, size_t width,
                        std::string_view mark = Ellipsis);

} // namespace VekCli

#endif /* VEK_CLI_COLUMNS_HH__ */
