// The notes of a query: the field processor's, or else the warnings that
// GLib logs while the query is parsed; outside a query, warnings go where
// GLib sends them.
#include <string>

#include <glib.h>

#include "vek-query-notes.hh"

using namespace VekQuery;

namespace {

// Ends each note with a newline, so one string comparison checks the text, number and order of the
// notes; no notes give "".
std::string
joined(const Vek::StringVec& notes)
{
	std::string text;
	for (const auto& note : notes)
		text += note + '\n';
	return text;
}

void
test_logged_warnings()
{
	NoteCollector notes;
	notes.start();
	// Logged twice but expected once: a repeated warning yields a single note.
	g_warning("invalid lower date '%s'", "20201301000000");
	g_warning("invalid lower date '%s'", "20201301000000");
	g_message("a message is no note");
	const auto text{joined(notes.take_notes())};
	g_assert_cmpstr(text.c_str(), ==, "invalid lower date '20201301000000'\n");
}

void
test_processor_notes_first()
{
	NoteCollector notes;
	notes.start();
	notes.add("date '202013' does not exist");
	// Logged between two processor notes, yet absent from the result: logged warnings count only
	// when the processor added none.
	g_warning("invalid lower date '%s'", "20201301000000");
	notes.add("date '202013' does not exist");
	notes.add("size 'big' is no size");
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
	// The result is dropped on purpose; "first" must not turn up again after the next start.
	notes.take_notes();
	notes.start();
	g_assert_true(notes.take_notes().empty());
}

void
test_outside_a_query()
{
	if (g_test_subprocess()) {
		NoteCollector notes;
		notes.start();
		notes.take_notes();
		// The collector is still alive here, so it is take_notes, not destruction, that ends the
		// collecting.
		g_warning("not collected");
		return;
	}
	// A null path runs this same test again in a child process, which takes the branch above; the
	// parent then checks its stderr.
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stderr("*not collected*");
}

} // namespace

int
main(int argc, char* argv[])
{
	NoteCollector::catch_logged_warnings();
	// Makes warnings fatal, so the mask must be reset after this call, not before.
	g_test_init(&argc, &argv, nullptr);
	// vek-query survives warnings; so must its notes here.
	g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));

	g_test_add_func("/vek-query/notes/logged-warnings", test_logged_warnings);
	g_test_add_func("/vek-query/notes/processor-notes-first",
	                test_processor_notes_first);
	g_test_add_func("/vek-query/notes/one-query-each", test_one_query_each);
	g_test_add_func("/vek-query/notes/outside-a-query", test_outside_a_query);
	return g_test_run();
}
