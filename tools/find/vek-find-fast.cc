// Two shortcuts of a long answer, each giving what the plain search gives.
//
// Paths: a document's value read through Xapian::Document finds its slot
// in the B-tree anew for each document, which was three quarters of the
// time of a list of all paths. The documents are visited in docid order
// instead, along the value streams, which read each block once. By date,
// the matches are taken by a match decider that keeps their docids and
// leaves the MSet empty, their dates and message keys read along the
// streams, sorted and collapsed here as Xapian sorts and collapses the
// plain search's MSet, and only the window's paths read; in another order
// the window is the MSet's, and only its paths come from the stream.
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
#include <functional>
#include <string_view>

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
// The digits of a date value (seconds since the epoch, as the mail
// processor writes range bounds).
constexpr size_t DateDigits = 10;

// Takes each match's docid and leaves the MSet empty: a sorted MSet of
// every match, which the window needs, cost three times the rest of it.
struct Collector : Xapian::MatchDecider {
	explicit Collector(std::vector<Xapian::docid>& docids_) : docids{docids_} {}
	bool operator()(const Xapian::Document& doc) const override
	{
		docids.push_back(doc.get_docid());
		return false;
	}
	std::vector<Xapian::docid>& docids;
};

// A match's date as a number, which orders as the ten-digit value does,
// and where its document is in the matches in docid order.
struct Match {
	uint64_t date;
	Xapian::docid docid;
	uint32_t index;
};

// value as a number: false unless it is ten digits, as the date slot holds.
bool
ten_digits(const std::string& value, uint64_t& number)
{
	if (value.size() != DateDigits)
		return false;
	number = 0;
	for (const char c : value) {
		if (c < '0' || c > '9')
			return false;
		number = number * 10 + static_cast<uint64_t>(c - '0');
	}
	return true;
}

// How often each key was seen, in a table of open addressing: a node for
// each key, as std::unordered_map makes them, was a fifth of a collapsed
// list of all paths.
class KeyCounts {
public:
	// Key i is text[ends[i], ends[i + 1]); no key when ends is empty.
	KeyCounts(const std::string& text, const std::vector<size_t>& ends)
		: text_{text}, ends_{ends}
	{
		size_t size = 1;
		while (size < 2 * ends.size())
			size *= 2;
		slots_.assign(ends.empty() ? 0 : size, Empty);
		counts_.assign(slots_.size(), 0);
	}

	std::string_view key(uint32_t i) const
	{
		return std::string_view{text_}.substr(ends_[i], ends_[i + 1] - ends_[i]);
	}

	// The times that key i was seen, this one included. The table is at
	// most half full, so that a probe ends at an empty slot soon.
	Xapian::doccount add(uint32_t i)
	{
		const auto wanted = key(i);
		const size_t mask = slots_.size() - 1;
		for (size_t at = std::hash<std::string_view>{}(wanted)&mask;;
		     at = (at + 1) & mask) {
			if (slots_[at] == Empty) {
				slots_[at] = i;
				return counts_[at] = 1;
			}
			if (key(slots_[at]) == wanted)
				return ++counts_[at];
		}
	}

private:
	static constexpr uint32_t Empty = UINT32_MAX;
	const std::string& text_;
	const std::vector<size_t>& ends_;
	std::vector<uint32_t> slots_; // the first key of each slot, or Empty
	std::vector<Xapian::doccount> counts_;
};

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
VekFind::window_paths(const std::vector<Xapian::docid>& docids, const Xapian::Database& db)
{
	std::vector<std::pair<Xapian::docid, size_t>> order;
	order.reserve(docids.size());
	for (size_t i = 0; i != docids.size(); ++i)
		order.emplace_back(docids[i], i);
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

std::optional<std::vector<Xapian::docid>>
VekFind::window_by_date(const IndexReader& reader, const Xapian::Query& query,
                        const SearchRequest& request, Xapian::valueno keys,
                        Xapian::doccount per_message)
{
	if (request.sort != Sort::Date || !streams_are_local(reader))
		return std::nullopt;
	const auto& db = reader.db();
	// A decider sees the docids of the shard it runs in: each shard is
	// asked alone, and its docids made the combined ones.
	std::vector<Xapian::docid> docids;
	const auto& shards = reader.shards();
	for (size_t k = 0; k != shards.size(); ++k) {
		std::vector<Xapian::docid> own;
		const Collector collect{own};
		Xapian::Enquire enquire{shards[k].db};
		enquire.set_query(query);
		enquire.set_weighting_scheme(unranked_weight());
		enquire.get_mset(0, 1, 0, nullptr, &collect);
		for (const auto docid : own)
			docids.push_back(
				static_cast<Xapian::docid>((docid - 1) * shards.size() + k + 1));
	}
	std::sort(docids.begin(), docids.end());

	std::vector<Match> matches;
	matches.reserve(docids.size());
	auto dates = db.valuestream_begin(SlotDate);
	for (size_t i = 0; i != docids.size(); ++i) {
		dates.skip_to(docids[i]);
		uint64_t date = 0;
		if (dates == db.valuestream_end(SlotDate) || dates.get_docid() != docids[i] ||
		    !ten_digits(*dates, date))
			return std::nullopt;
		matches.push_back({date, docids[i], static_cast<uint32_t>(i)});
	}
	// The keys, end to end in one string: a string each was a tenth of
	// the time.
	std::string key_text;
	std::vector<size_t> key_end(per_message ? docids.size() + 1 : 0);
	if (per_message) {
		auto stream = db.valuestream_begin(keys);
		for (size_t i = 0; i != docids.size(); ++i) {
			if (stream != db.valuestream_end(keys))
				stream.skip_to(docids[i]);
			if (stream != db.valuestream_end(keys) && stream.get_docid() == docids[i])
				key_text += *stream;
			key_end[i + 1] = key_text.size();
		}
	}

	const bool reverse = request.reverse;
	std::sort(matches.begin(), matches.end(), [reverse](const Match& a, const Match& b) {
		if (a.date != b.date)
			return reverse ? a.date < b.date : a.date > b.date;
		return reverse ? a.docid < b.docid : a.docid > b.docid;
	});

	// Xapian's collapse keeps the first per_message of a key in the order,
	// and never collapses documents without one.
	KeyCounts files_of{key_text, key_end};
	const uint64_t limit = request.limit ? request.limit : matches.size();
	uint64_t skip = request.offset;
	std::vector<Xapian::docid> window;
	for (const auto& match : matches) {
		if (window.size() == limit)
			break;
		if (per_message && !files_of.key(match.index).empty() &&
		    files_of.add(match.index) > per_message)
			continue;
		if (skip) {
			--skip;
			continue;
		}
		window.push_back(match.docid);
	}
	return window;
}

Found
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
		auto found = answer(Xapian::Query{
			Xapian::Query::OP_FILTER, query,
			Xapian::Query{Xapian::Query::OP_OR, taken.begin(), taken.end()}});
		if (found.count == request.limit)
			return found;
	}
	return answer(query);
}
