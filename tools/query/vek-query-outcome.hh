// What came of parsing one query, as every form of vek-query shows it.
#ifndef VEK_QUERY_OUTCOME_HH__
#define VEK_QUERY_OUTCOME_HH__

#include <optional>
#include <string>

#include "vek-cli-notes.hh"
#include "vek-parser.hh"

namespace VekQuery {

// A tree, or the message of the Error that left parse; the warnings
// appended either way; and the notes made meanwhile.
struct Outcome {
	std::optional<Vek::Tree> tree;
	std::string error;
	Vek::WarningVec warnings;
	Vek::StringVec notes;
};

// query parsed with proc, whose notes (and GLib's warnings) go to notes.
Outcome parse_query(const std::string& query, Vek::ProcPtr proc, VekCli::NoteCollector& notes);

} // namespace VekQuery

#endif /* VEK_QUERY_OUTCOME_HH__ */
