// The JSON forms of vek-query: one object per query.
#ifndef VEK_QUERY_JSON_HH__
#define VEK_QUERY_JSON_HH__

#include <ostream>
#include <string>

#include "vek-query-outcome.hh"

namespace VekQuery {

// {"query", "tree", "error" (after an internal error only), "warnings",
// "notes"} on one line; pretty spreads it over indented lines.
void write_json(std::ostream& os, const std::string& query,
                const Outcome& outcome, bool pretty);

// {"query", "tokens"} on one line.
void write_json_tokens(std::ostream& os, const std::string& query);

} // namespace VekQuery

#endif /* VEK_QUERY_JSON_HH__ */
