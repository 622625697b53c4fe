// The notes of a query: the field processor's, each once, and those of one
// query only.
#include <string>

#include <glib.h>

#include "vek-cli-notes.hh"

using namespace VekCli;

namespace {

// Each note ends in a newline, so one string comparison checks the notes' number, order and text
// together.
std::string
joined(const Vek::StringVec& notes)
{
	std::string text;
	for (const auto& note : notes)
		text += note + '\n';
	return text;
}

void
test_each_once()
{
	NoteCollector notes;
	notes.start();
	notes.add("date '202013' does not exist");
	notes.add("size 'big' is no size");
	// Repeats the first note with another in between, so dropping only adjacent duplicates would
	// fail; the expected text keeps the order of first adding.
	notes.add("date '202013' does not exist");
	const auto text{joined(notes.take_notes())};
	g_assert_cmpstr(text.c_str(), ==,
	                "date '202013' does not exist\nsize 'big' is no size\n");
}

void
test_one_query_each()
{
	NoteCollector notes;
	notes.start();
	notes.add("first");
	// The result is dropped on purpose: taking must empty the collector, so the second take finds
	// nothing even before the next start().
	notes.take_notes();
	g_assert_true(notes.take_notes().empty());
	notes.start();
	notes.add("second");
	const auto text{joined(notes.take_notes())};
	g_assert_cmpstr(text.c_str(), ==, "second\n");
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/vek-query/notes/each-once", test_each_once);
	g_test_add_func("/vek-query/notes/one-query-each", test_one_query_each);
	return g_test_run();
}
