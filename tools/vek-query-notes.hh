// The notes of the query being parsed: those of the field processor, and
// the warnings that GLib logs meanwhile (the date helper's, for one), which
// are shown with their query instead of on standard error.
#ifndef VEK_QUERY_NOTES_HH__
#define VEK_QUERY_NOTES_HH__

#include <string>

#include "utils/vek-utils.hh"

namespace VekQuery {

class NoteCollector {
public:
	NoteCollector() = default;
	NoteCollector(const NoteCollector&) = delete;

	// Sends GLib's warnings to the collector that is collecting, if any; to
	// be called before anything is logged, as GLib takes one writer for the
	// life of the process.
	static void catch_logged_warnings();

	// Starts collecting the notes of a query; the collector must live until
	// take_notes.
	void start();

	// A note of the field processor. The same note twice counts once.
	void add(const std::string& note);

	// A warning that GLib logged meanwhile; the same twice counts once.
	void add_logged(const std::string& message);

	// Ends collecting, and gives the query's notes: the processor's; or,
	// when it made none, the warnings logged meanwhile (the processor's
	// notes say in the user's words what those are about).
	Vek::StringVec take_notes();

private:
	static void add_unique(Vek::StringVec& notes, const std::string& note);

	Vek::StringVec notes_;
	Vek::StringVec logged_;
};

} // namespace VekQuery

#endif /* VEK_QUERY_NOTES_HH__ */
