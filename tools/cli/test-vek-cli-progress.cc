// Tests of the progress line: its words, when a rate is told, and what it
// writes to a terminal that takes escapes and to a dumb one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-cli-progress.hh"

namespace {

struct TextRow {
	const char* name;
	size_t done;
	size_t total;
	double seconds;
	const char* expected;
};

const TextRow text_rows[] = {
	// No rate from the first moments or the first few items.
	{"start", 1, 20000, 0.09, "1/20000 messages"},
	{"few-items", 99, 20000, 30, "99/20000 messages"},
	{"short-time", 5000, 20000, 0.5, "5000/20000 messages"},
	{"rate", 500, 2000, 2, "500/2000 messages, 250/s, 0:06 left"},
	{"at-the-bounds", 100, 1100, 1, "100/1100 messages, 100/s, 0:10 left"},
	{"hours", 100, 1000000, 10, "100/1000000 messages, 10/s, 27:46:30 left"},
	{"done", 2000, 2000, 4, "2000/2000 messages, 500/s, 0:00 left"},
	// More done than planned (files that came meanwhile): nothing left.
	{"beyond", 2100, 2000, 4, "2100/2000 messages, 525/s, 0:00 left"},
};

void
test_text(gconstpointer data)
{
	const auto& row = *static_cast<const TextRow*>(data);
	const auto got = VekCli::progress_text(row.done, row.total, row.seconds, "messages");
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

struct DrawRow {
	const char* name;
	bool dumb;
	std::vector<const char*> steps; // a line to draw, or nullptr to clear
	const char* expected;
};

const DrawRow draw_rows[] = {
	{"escapes",
         false,
         {"long line", "short", nullptr},
         "\r\033[Klong line\r\033[Kshort\r\033[K"},
	{"dumb", true, {"long line", "short", nullptr}, "\rlong line\rshort    \r     \r"},
	{"dumb-longer", true, {"ab", "abcd"}, "\rab\rabcd"},
	// Nothing drawn, nothing to clear.
	{"clear-alone", false, {nullptr}, ""},
	{"dumb-clear-twice", true, {"x", nullptr, nullptr}, "\rx\r \r"},
};

void
test_draw(gconstpointer data)
{
	const auto& row = *static_cast<const DrawRow*>(data);
	char* text = nullptr;
	size_t size = 0;
	FILE* out = open_memstream(&text, &size);
	g_assert_nonnull(out);
	{
		VekCli::ProgressLine line{out, row.dumb};
		for (const char* step : row.steps)
			if (step)
				line.draw(step);
			else
				line.clear();
	}
	g_assert_cmpint(std::fclose(out), ==, 0);
	const std::string got{text, size};
	std::free(text);
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

struct TermRow {
	const char* name;
	const char* term; // nullptr: unset
	bool dumb;
};

const TermRow term_rows[] = {
	{"xterm", "xterm-256color", false},
	{"dumb", "dumb", true},
	{"empty", "", true},
	{"unset", nullptr, true},
};

void
test_term(gconstpointer data)
{
	const auto& row = *static_cast<const TermRow*>(data);
	if (row.term)
		g_setenv("TERM", row.term, TRUE);
	else
		g_unsetenv("TERM");
	g_assert_cmpint(VekCli::terminal_is_dumb(), ==, row.dumb);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/cli/progress/text", text_rows, test_text);
	Vek::add_rows("/cli/progress/draw", draw_rows, test_draw);
	Vek::add_rows("/cli/progress/term", term_rows, test_term);
	return g_test_run();
}
