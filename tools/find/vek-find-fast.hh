// The fast paths of the search that vek find, vek show and vek address
// share; test-vek-find-fast.cc holds each to the plain search that it
// stands in for (SearchRequest::plain). Private: not installed.
#ifndef VEK_FIND_FAST_HH__
#define VEK_FIND_FAST_HH__

#include <functional>
#include <string>
#include <vector>

#include <xapian.h>

#include "vek-database.hh"
#include "vek-find-output.hh"
#include "vek-find-search.hh"

namespace VekFind {

// Whether value streams of reader's index are read locally: through a
// remote shard each value of a stream would be a round trip.
bool streams_are_local(const Vek::Search::IndexReader& reader);

// The path slot of each document of mset, in its order, read from the
// slot's value stream in docid order rather than document by document: ""
// for a document without one.
std::vector<std::string> window_paths(const Xapian::MSet& mset, const Xapian::Database& db);

// The plain answer of a query: the window of its matches that the request
// asks for.
using Answer = std::function<std::vector<Hit>(const Xapian::Query&)>;

// answer(query), found for the first matches by date (a --limit) in the
// newest date buckets (the oldest with --reverse) first: query narrowed to
// the fewest buckets that should hold the window, widened until the window
// is full, else query whole.
std::vector<Hit> first_by_date(const Xapian::Database& db, const Xapian::Query& query,
                               const SearchRequest& request, const Answer& answer);

} // namespace VekFind

#endif /* VEK_FIND_FAST_HH__ */
