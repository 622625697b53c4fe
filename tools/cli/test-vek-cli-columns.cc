// Tests of text in terminal columns: the width of text in any script, text
// cut at a character boundary, the terminal's width, and a table's columns
// narrowed so that its lines fit.
#include <clocale>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "test-support.hh"
#include "test-vek-cli-locales.hh"
#include "vek-cli-columns.hh"

using VekCli::Cut;

namespace {

struct WidthRow {
	const char* name;
	const char* text;
	size_t width;
};

const WidthRow width_rows[] = {
	{"ascii", "Quarterly report", 16},
	{"empty", "", 0},
	{"wide-cjk", "\u65e5\u672c\u8a9e", 6},
	{"combining-marks", "e\u0301te\u0301", 3},
	{"not-utf8",
         "a\xff\xfe"
         "b",
         4},
	{"mixed", "A\u65e5e\u0301", 4},
};

void
test_width(gconstpointer data)
{
	const auto& row = *static_cast<const WidthRow*>(data);
	g_assert_cmpuint(VekCli::text_width(row.text), ==, row.width);
}

struct CutRow {
	const char* name;
	const char* text;
	size_t columns;
	Cut cut;
	const char* expected;
};

const CutRow cut_rows[] = {
	{"fits", "Quarterly report", 16, Cut::End, "Quarterly report"},
	{"end", "Quarterly report", 10, Cut::End, "Quarterly\u2026"},
	{"front", "/mail/cur/2:2,RS", 10, Cut::Front, "\u2026ur/2:2,RS"},
	// The wide character that the cut would halve goes whole.
	{"inside-wide", "\u65e5\u672c\u8a9e", 4, Cut::End, "\u65e5\u2026"},
	{"inside-wide-front", "\u65e5\u672c\u8a9e", 4, Cut::Front, "\u2026\u8a9e"},
	// A combining mark stays with its letter, and goes with it.
	{"mark-kept", "e\u0301te\u0301s", 3, Cut::End, "e\u0301t\u2026"},
	{"mark-left-alone", "ae\u0301b", 2, Cut::Front, "\u2026b"},
	{"one-column", "report", 1, Cut::End, "\u2026"},
	{"no-columns", "report", 0, Cut::End, ""},
	{"not-utf8-cut",
         "ab\xff"
         "cdef",
         4, Cut::End, "ab\ufffd\u2026"},
	{"not-utf8-whole", "ab\xff", 3, Cut::End, "ab\xff"},
};

void
test_cut(gconstpointer data)
{
	const auto& row = *static_cast<const CutRow*>(data);
	const auto got = VekCli::cut_to_width(row.text, row.columns, row.cut);
	g_assert_cmpstr(got.c_str(), ==, row.expected);
	g_assert_cmpuint(VekCli::text_width(got), <=, row.columns);
}

struct EllipsisRow {
	const char* name;
	const char* locale; // nullptr: the C locale
	const char* mark;
};

const EllipsisRow ellipsis_rows[] = {
	{"utf-8", VekCliTest::GermanUtf8, "\u2026"},
	{"c", nullptr, "\u2026"}, // bytes as they are
	// Latin-1 has no ellipsis.
	{"latin-1", VekCliTest::Latin1, "..."},
};

// The mark of a cut is one that the locale's character set holds.
void
test_ellipsis(gconstpointer data)
{
	const auto& row = *static_cast<const EllipsisRow*>(data);
	const auto& locales = VekCliTest::locales();
	if (!locales.problem.empty()) {
		g_test_skip(locales.problem.c_str());
		return;
	}
	g_setenv("LOCPATH", locales.dir.c_str(), TRUE);
	const std::string saved = setlocale(LC_ALL, nullptr);
	g_assert_nonnull(setlocale(LC_ALL, row.locale ? row.locale : "C"));
	const auto charset = VekCli::Charset::of_locale();
	const std::string mark{VekCli::ellipsis_for(charset)};
	setlocale(LC_ALL, saved.c_str());
	g_assert_cmpstr(mark.c_str(), ==, row.mark);
	const auto cut = VekCli::cut_to_width("Quarterly report", 10, Cut::End, mark);
	g_assert_cmpuint(VekCli::text_width(cut), ==, 10);
}

// Date, sender, subject and path, as vek find lays them out.
const std::vector<VekCli::Column> table_columns{
	{5, 5, Cut::End}, {4, 8, Cut::End}, {6, 1000, Cut::End}, {6, 1000, Cut::Front}};
const std::vector<std::vector<std::string>> table{
	{"01-02", "Bob", "Re: Quarterly report", "/m/cur/2"},
	{"01-01", "Alice Smith", "Quarterly report", "/m/cur/1"},
};

struct TableRow {
	const char* name;
	size_t width;
	const char* expected;
};

const TableRow table_rows[] = {
	{"fits", 80,
         "01-02  Bob       Re: Quarterly report  /m/cur/2\n"
         "01-01  Alice S\u2026  Quarterly report      /m/cur/1\n"},
	// The subject, the widest, goes first, as far as the line needs.
	{"subject-cut", 40,
         "01-02  Bob       Re: Quarterl\u2026  /m/cur/2\n"
         "01-01  Alice S\u2026  Quarterly re\u2026  /m/cur/1\n"},
	// Down to the next widest; then the widest by turns.
	{"by-turns", 34,
         "01-02  Bob      Re: Qua\u2026  /m/cur/2\n"
         "01-01  Alice \u2026  Quarter\u2026  /m/cur/1\n"},
	// Every column at its least: the line is as narrow as they allow.
	{"too-narrow", 10,
         "01-02  Bob   Re: Q\u2026  \u2026cur/2\n"
         "01-01  Ali\u2026  Quart\u2026  \u2026cur/1\n"},
};

void
test_table(gconstpointer data)
{
	const auto& row = *static_cast<const TableRow*>(data);
	const auto got = VekCli::table_lines(table, table_columns, row.width);
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

struct TerminalRow {
	const char* name;
	const char* columns; // $COLUMNS, or nullptr for none
	size_t width;
};

const TerminalRow terminal_rows[] = {
	{"columns", "132", 132},
	{"no-columns", nullptr, VekCli::DefaultTerminalColumns},
	{"not-a-number", "wide", VekCli::DefaultTerminalColumns},
	{"zero", "0", VekCli::DefaultTerminalColumns},
	{"too-wide", "99999999999", VekCli::DefaultTerminalColumns},
};

// Where the output is no terminal, $COLUMNS says, else 80. (A terminal's
// own width is in vek find's tests, under a pseudo-terminal.)
void
test_terminal_width(gconstpointer data)
{
	const auto& row = *static_cast<const TerminalRow*>(data);
	if (row.columns)
		g_setenv("COLUMNS", row.columns, TRUE);
	else
		g_unsetenv("COLUMNS");
	const int fd = open("/dev/null", O_WRONLY);
	g_assert_cmpint(fd, >=, 0);
	const size_t width = VekCli::terminal_width(fd);
	close(fd);
	g_unsetenv("COLUMNS");
	g_assert_cmpuint(width, ==, row.width);
}

} // namespace

int
main(int argc, char* argv[])
{
	setlocale(LC_ALL, "C.UTF-8");
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/columns/width", width_rows, test_width);
	Vek::add_rows("/columns/cut", cut_rows, test_cut);
	Vek::add_rows("/columns/ellipsis", ellipsis_rows, test_ellipsis);
	Vek::add_rows("/columns/table", table_rows, test_table);
	Vek::add_rows("/columns/terminal-width", terminal_rows, test_terminal_width);
	return g_test_run();
}
