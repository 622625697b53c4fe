// The fast paths of the search that vek find, vek show and vek address
// share; test-vek-find-fast.cc holds each to the plain search that it
// stands in for (SearchRequest::plain). Private: not installed.
#ifndef VEK_FIND_FAST_HH__
#define VEK_FIND_FAST_HH__

#include <functional>
#include <optional>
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

// The path slot of each of docids, in their order, read from the slot's
// value stream in docid order rather than document by document: "" for a
// document without one.
std::vector<std::string> window_paths(const std::vector<Xapian::docid>& docids,
                                      const Xapian::Database& db);

// The window of query's matches by date that request asks for, as the
// plain search's sorted MSet gives it: of the files of one message (one
// key in slot keys) the first per_message alone (0: every file), of one
// date the document added last first (the first with --reverse). nullopt
// where the plain search must answer: another order, a remote shard, a
// date slot that is not ten digits.
std::optional<std::vector<Xapian::docid>>
window_by_date(const Vek::Search::IndexReader& reader, const Xapian::Query& query,
               const SearchRequest& request, Xapian::valueno keys, Xapian::doccount per_message);

// The plain answer of a query: the window of its matches that the request
// asks for, their number in count.
using Answer = std::function<Found(const Xapian::Query&)>;

// answer(query), found for the first matches by date (a --limit) in the
// newest date buckets (the oldest with --reverse) first: query narrowed to
// the fewest buckets that should hold the window, widened until the window
// is full, else query whole.
Found first_by_date(const Xapian::Database& db, const Xapian::Query& query,
                    const SearchRequest& request, const Answer& answer);

} // namespace VekFind

#endif /* VEK_FIND_FAST_HH__ */
