// The three forms in which vek-query writes what came of a query: the
// machine-readable form (the tree's text form, then its warnings), the
// tokens, and the pretty form for people.
#ifndef VEK_QUERY_FORMS_HH__
#define VEK_QUERY_FORMS_HH__

#include <ostream>
#include <string>

#include "vek-parser.hh"

namespace VekQuery {

enum struct Form { Machine, Tokens, Pretty };

// Writes what came of query in the given form. An Error that leaves parse is
// written in place of the tree, and the result is then false.
bool show_query(std::ostream& os, Form form, const std::string& query,
                Vek::ProcPtr proc);

} // namespace VekQuery

#endif /* VEK_QUERY_FORMS_HH__ */
