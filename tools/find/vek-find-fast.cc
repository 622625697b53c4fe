// Two shortcuts of a long answer, each giving what the plain search gives.
//
// Paths: a document's value read through Xapian::Document finds its slot
// in the B-tree anew for each document, which was three quarters of the
// time of a list of all paths. The window's documents are visited in docid
// order instead, along the path slot's value stream, which reads each
// block once; the order and the window stay the MSet's.
//
// First by date: the sort reads the date of every match, however few are
// asked for. Every document holds one date bucket term (vek-schema.hh),
// and all matches in a newer bucket are newer than all in an older one, so
// the matches in the newest buckets are the first of the whole sorted
// answer, ties and collapsed duplicates included. The query is filtered to
// as many of the newest buckets as should hold the window (from Xapian's
// estimate of the matches), twice as many on each try that leaves the
// window short; only a full window is taken.
#include "vek-find-fast.hh"

#include <algorithm>

#include "vek-schema.hh"

using namespace Vek::Search;
using namespace VekFind;

namespace {

// Below this many matches (as Xapian estimates them) the whole query is
// sorted: their dates are read in about two milliseconds.
constexpr Xapian::doccount PlainBelow = 10000;
// An OR of more bucket terms costs more than the sort it spares.
constexpr size_t MaxBuckets = 512;
// A narrowing that spans this share of the index or more spares little
// of the sort, and the doubled tries have cost as much again.
constexpr double MaxNarrowedShare = 0.5;
// The documents first taken, beside those that would hold the window if
// the matches spread evenly over the dates.
constexpr double FirstSlack = 2.0;

struct Bucket {
	std::string term;
	Xapian::doccount docs;
};

// The date buckets of db, oldest first; empty when some document holds
// none (an index that vek index did not write), which narrowing would lose.
std::vector<Bucket>
buckets_of(const Xapian::Database& db)
{
	std::vector<Bucket> buckets;
	uint64_t docs = 0;
	const std::string prefix{PrefixDateBucket};
	for (auto it = db.allterms_begin(prefix); it != db.allterms_end(prefix); ++it) {
		buckets.push_back({*it, it.get_termfreq()});
		docs += it.get_termfreq();
	}
	if (docs != db.get_doccount())
		buckets.clear();
	return buckets;
}

Xapian::doccount
estimated_matches(const Xapian::Database& db, const Xapian::Query& query)
{
	Xapian::Enquire enquire{db};
	enquire.set_query(query);
	enquire.set_weighting_scheme(unranked_weight());
	return enquire.get_mset(0, 0).get_matches_estimated();
}

} // namespace

bool
VekFind::streams_are_local(const IndexReader& reader)
{
	const auto& shards = reader.shards();
	return std::none_of(shards.begin(), shards.end(),
	                    [](const Shard& shard) { return shard.remote; });
}

std::vector<std::string>
VekFind::window_paths(const Xapian::MSet& mset, const Xapian::Database& db)
{
	std::vector<std::pair<Xapian::docid, size_t>> order;
	order.reserve(mset.size());
	size_t i = 0;
	for (auto it = mset.begin(); it != mset.end(); ++it)
		order.emplace_back(*it, i++);
	std::sort(order.begin(), order.end());
	std::vector<std::string> paths(order.size());
	auto stream = db.valuestream_begin(SlotPath);
	const auto end = db.valuestream_end(SlotPath);
	for (const auto& [docid, at] : order) {
		stream.skip_to(docid);
		if (stream == end)
			break;
		if (stream.get_docid() == docid)
			paths[at] = *stream;
	}
	return paths;
}

std::vector<Hit>
VekFind::first_by_date(const Xapian::Database& db, const Xapian::Query& query,
                       const SearchRequest& request, const Answer& answer)
{
	if (request.sort != Sort::Date || request.limit == 0 || request.count)
		return answer(query);
	const auto all = db.get_doccount();
	const uint64_t wanted = uint64_t{request.offset} + request.limit;
	const auto matches = estimated_matches(db, query);
	if (matches == 0 || matches < PlainBelow || wanted >= matches)
		return answer(query);
	const auto buckets = buckets_of(db);
	if (buckets.empty())
		return answer(query);
	const double most = MaxNarrowedShare * all;
	size_t tried = 0; // the buckets of the last try
	for (double target = FirstSlack * static_cast<double>(wanted) * all / matches;
	     target < most; target *= 2) {
		std::vector<Xapian::Query> taken;
		double docs = 0;
		for (size_t i = 0; i != buckets.size() && docs < target; ++i) {
			const auto& bucket = buckets[request.reverse ? i : buckets.size() - 1 - i];
			taken.emplace_back(bucket.term);
			docs += bucket.docs;
		}
		if (taken.size() > MaxBuckets || docs >= most)
			break;
		if (taken.size() == tried)
			continue;
		tried = taken.size();
		auto hits = answer(Xapian::Query{
			Xapian::Query::OP_FILTER, query,
			Xapian::Query{Xapian::Query::OP_OR, taken.begin(), taken.end()}});
		if (hits.size() == request.limit)
			return hits;
	}
	return answer(query);
}
