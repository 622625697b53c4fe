// The three forms in which vek-query writes what came of a query: the
// machine-readable form (the tree's text form, then its warnings and
// notes), the tokens, and the pretty form for people; each as text or as
// JSON.
#ifndef VEK_QUERY_FORMS_HH__
#define VEK_QUERY_FORMS_HH__

#include <ostream>
#include <string>

#include "vek-cli-notes.hh"
#include "vek-query-procs.hh"

namespace VekQuery {

enum struct Form { Machine, Tokens, Pretty };
enum struct Format { Text, Json };

// How queries are parsed and shown.
struct Show {
	Form form;
	Format format;
	const QueryProc& proc;
	VekCli::NoteCollector& notes;
};

// Writes what came of query, as show says. An Error that leaves parse is
// written in place of the tree, and the result is then false.
bool show_query(std::ostream& os, const Show& show, const std::string& query);

} // namespace VekQuery

#endif /* VEK_QUERY_FORMS_HH__ */
