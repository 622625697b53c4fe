// The names that queries write as terms but the index holds in value
// slots (the flags and the tags that mirror them, vek-schema.hh): the
// queries that read those slots in the terms' place. A query of a slot
// matches what the term would have matched; test-vek-held-values holds the
// two to each other.
#ifndef VEK_HELD_VALUES_HH__
#define VEK_HELD_VALUES_HH__

#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

namespace Vek::Search {

// The slot that holds term ("Gseen", "Kunread"), or 0 for a term that the
// index holds as a term.
unsigned held_slot(std::string_view term);

// The documents that hold term, the way the index holds it. A held term
// stays in the query beside its slot, matching nothing there, so that the
// query still names it (get_unique_terms).
Xapian::Query term_query(const std::string& term);

// query, the index's own terms that start with stem, and the documents of
// every held term that starts with it.
Xapian::Query with_held_prefix(const std::string& stem, Xapian::Query query);

// The held terms after prefix that some document of db holds, without the
// prefix ("seen" for "G"), sorted.
std::vector<std::string> held_names(const Xapian::Database& db, std::string_view prefix);

// Whether db holds a document of the file at path (below its root): one of
// its path term (path_term) whose path slot says path.
bool holds_path(const Xapian::Database& db, std::string_view path);

} // namespace Vek::Search

#endif /* VEK_HELD_VALUES_HH__ */
