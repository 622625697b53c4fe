// The notes of the query being parsed: those that the field processor hands
// on (the mail processor's on bounds it read otherwise than typed), each
// once.
#ifndef VEK_QUERY_NOTES_HH__
#define VEK_QUERY_NOTES_HH__

#include <string>

#include "utils/vek-utils.hh"

namespace VekCli {

class NoteCollector {
public:
	NoteCollector() = default;
	NoteCollector(const NoteCollector&) = delete;

	// Starts collecting the notes of a query.
	void start();

	// A note of the field processor. The same note twice counts once.
	void add(const std::string& note);

	// Ends collecting, and gives the query's notes.
	Vek::StringVec take_notes();

private:
	Vek::StringVec notes_;
};

} // namespace VekCli

#endif /* VEK_QUERY_NOTES_HH__ */
