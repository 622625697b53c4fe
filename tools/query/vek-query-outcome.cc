// An Error that leaves parse is part of the outcome, not the end of the run:
// the next query is parsed as usual.
#include "vek-query-outcome.hh"

using namespace VekQuery;

Outcome
VekQuery::parse_query(const std::string& query, Vek::ProcPtr proc, VekCli::NoteCollector& notes)
{
	Outcome outcome;
	notes.start();
	try {
		outcome.tree.emplace(Vek::parse(query, outcome.warnings, proc));
	} catch (const Vek::Error& err) {
		outcome.error = err.what();
	} catch (...) {
		notes.take_notes(); // collect nothing more
		throw;
	}
	outcome.notes = notes.take_notes();
	return outcome;
}
