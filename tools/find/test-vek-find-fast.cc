// Tests of the search's fast paths (vek-find-fast.*): for each row, the
// answer with them is the plain search's, match for match and in its order,
// over one index and over the same documents split into shards. The index
// is random but seeded: dates over some thirty date buckets, many of them
// shared (ties), copies of a message, words common enough for the
// narrowing to the newest buckets to be taken, and one that only old mail
// holds, so that it must widen.
#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-cli-report.hh"
#include "vek-database.hh"
#include "vek-document.hh"
#include "vek-find-fast.hh"
#include "vek-find-search.hh"
#include "vek-schema.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;

namespace {

constexpr const char* Root = "/mail";
// Past the bound below which the whole query is sorted (PlainBelow), with
// the words below over most of them.
constexpr int Messages = 16000;
constexpr time_t FirstDate = 1700000000;
// Some thirty buckets of 100,000 seconds.
constexpr time_t DateSpan = 3000000;
constexpr guint32 Seed = 27;

// The documents, shuffled into the order in which a run may add them.
std::vector<Xapian::Document>
fixture_documents()
{
	g_autoptr(GRand) rand = g_rand_new_with_seed(Seed);
	std::vector<Xapian::Document> docs;
	time_t date = FirstDate;
	std::string msgid;
	for (int i = 0; i != Messages; ++i) {
		// One in four shares the date of the message before; one in ten is
		// a copy of it (another file of the same message), a third of
		// those with a date of their own.
		const bool copy = i > 0 && g_rand_int_range(rand, 0, 10) == 0;
		if (copy ? g_rand_int_range(rand, 0, 3) == 0 : g_rand_int_range(rand, 0, 4) != 0)
			date = FirstDate + g_rand_int_range(rand, 0, DateSpan);
		if (!copy)
			msgid = format("m%d@example.org", i);
		MailFile file;
		file.path = format(i % 3 ? "lists/cur/%05d:2,S" : "cur/%05d:2,S", i);
		file.folder = i % 3 ? "/lists" : "";
		file.stamp = "1.0:100";
		file.size = 100;
		file.mtime = FirstDate;
		Message message;
		message.msgid = msgid;
		message.has_date = true;
		message.date = date;
		message.subject = format("note %d", i);
		std::string body = g_rand_int_range(rand, 0, 10) ? "common" : "";
		if (g_rand_boolean(rand))
			body += " half";
		if (date < FirstDate + DateSpan * 3 / 4)
			body += " early";
		message.body = {body};
		docs.push_back(make_document(file, message));
	}
	return docs;
}

// The fixture whole in "one", dealt round into "two-a" and "two-b", and
// into three shards of uneven size, "three-a" to "three-c".
struct Indexes {
	Indexes()
	{
		const auto docs = fixture_documents();
		write("one", docs, 1, 0);
		write("two-a", docs, 2, 0);
		write("two-b", docs, 2, 1);
		write("three-a", docs, 5, 0);
		write("three-b", docs, 5, 1);
		write("three-c", docs, 5, 2, 4);
	}

	// Each every-th document from first, and those after it up to last.
	void write(const char* name, const std::vector<Xapian::Document>& docs, size_t every,
	           size_t first, size_t last = 0)
	{
		Xapian::WritableDatabase db{scratch / name, Xapian::DB_CREATE_OR_OVERWRITE};
		db.set_metadata(std::string{SchemaKey}, std::string{SchemaVersion});
		db.set_metadata(std::string{MaildirKey}, Root);
		for (size_t i = 0; i < docs.size(); ++i)
			if (i % every >= first && i % every <= std::max(first, last))
				db.add_document(docs[i]);
		db.commit();
	}

	ScratchDir scratch{"test-vek-find-fast-XXXXXX"};
};

const Indexes&
indexes()
{
	static const Indexes made;
	return made;
}

struct Row {
	const char* name;
	const char* query;
	Sort sort;
	bool reverse;
	Xapian::doccount offset;
	Xapian::doccount limit;
	bool paths_only;
	bool files{}; // a line per file, not per message
	bool json{};  // with what JSON shows: the thread and every file
};

constexpr Sort Date = Sort::Date;
constexpr Sort Relevance = Sort::Relevance;

const Row rows[] = {
	// All paths, as --format=path and path0 ask for them.
	{"paths-all", "common", Date, false, 0, 0, true},
	{"paths-all-reverse", "common", Date, true, 0, 0, true},
	{"paths-window", "common and not half", Date, false, 300, 700, true},
	{"paths-relevance", "common or half", Relevance, false, 0, 0, true},
	{"paths-relevance-reverse", "half", Relevance, true, 10, 100, true},
	{"paths-none", "nowhere", Date, false, 0, 0, true},
	// The first by date: a window that the newest bucket holds, one that
	// takes more, and one that only old mail fills.
	{"first-page", "common", Date, false, 0, 50, false},
	{"first-page-reverse", "common", Date, true, 0, 50, false},
	{"first-page-paths", "*", Date, false, 0, 50, true},
	{"deep-window", "common", Date, false, 2000, 30, false},
	{"deep-window-reverse", "common or half", Date, true, 2000, 1, false},
	{"widened", "early", Date, false, 0, 50, false},
	{"widened-paths", "early", Date, false, 7, 20, true},
	{"widened-past-a-short-window", "early", Date, false, 0, 400, false},
	{"old-mail-reverse", "early", Date, true, 2500, 100, true},
	{"past-the-end", "common", Date, false, Messages, 50, false},
	{"window-over-the-end", "common", Date, true, 14000, 5000, true},
	{"first-none", "nowhere", Date, false, 0, 50, false},
	// Whole records, as the plain and JSON forms ask for them.
	{"records-all", "common", Date, false, 0, 0, false},
	{"records-all-json", "half", Date, true, 0, 0, false, false, true},
	{"records-window-json", "common", Date, false, 3000, 2000, false, false, true},
	{"records-files-json", "early", Date, false, 0, 3000, false, true, true},
	// A line per file: the copies of a message too.
	{"files-paths-all", "common", Date, false, 0, 0, true, true},
	{"files-paths-window", "half", Date, true, 100, 2000, true, true},
	{"files-first-page", "common", Date, false, 0, 50, false, true},
	{"files-widened", "early", Date, false, 0, 400, true, true},
};

// What a hit is made of, as one line to compare.
std::string
text_of(const Hit& hit)
{
	std::string text = format("%s %s %lld %s", hit.path.c_str(), hit.record.msgid.c_str(),
	                          static_cast<long long>(hit.record.date), hit.thread.c_str());
	for (const auto& file : hit.files)
		text += " " + file;
	return text;
}

Found
answer(const Row& row, const std::vector<std::string>& dbs, bool plain)
{
	SearchRequest request;
	request.sort = row.sort;
	request.reverse = row.reverse;
	request.offset = row.offset;
	request.limit = row.limit;
	request.paths_only = row.paths_only;
	request.files = row.files;
	request.thread_ids = request.list_files = row.json;
	request.plain = plain;
	request.dbs = dbs;
	request.query = row.query;
	const VekCli::Reporter report{"test"};
	return run_search(report, request);
}

// What was found, a line for each match.
std::vector<std::string>
lines_of(const Found& found)
{
	std::vector<std::string> lines = found.paths;
	for (const auto& hit : found.hits)
		lines.push_back(text_of(hit));
	g_assert_cmpuint(found.count, ==, lines.size());
	return lines;
}

// The number of the message that hit is a file of (its path's "NNNNN:2,S").
int
number_of(const Hit& hit)
{
	const auto end = hit.path.rfind(':');
	return std::stoi(hit.path.substr(end - 5, 5));
}

// Matches of one date come as the index added them, the last first (the
// first with --reverse). In one index, the n-th document added is the
// file numbered n.
void
check_ties(const std::vector<Hit>& hits, bool reverse)
{
	for (size_t i = 1; i < hits.size(); ++i) {
		const auto& before = hits[i - 1];
		const auto& after = hits[i];
		if (before.record.date != after.record.date)
			g_assert_true(reverse ? before.record.date < after.record.date
			                      : before.record.date > after.record.date);
		else if (reverse)
			g_assert_cmpint(number_of(before), <, number_of(after));
		else
			g_assert_cmpint(number_of(before), >, number_of(after));
	}
}

// Each row is held to the plain search over every layout.
void
check_row(const Row& row)
{
	const auto& made = indexes();
	const std::vector<std::vector<std::string>> layouts = {
		{made.scratch / "one"},
		{made.scratch / "two-a", made.scratch / "two-b"},
		{made.scratch / "three-a", made.scratch / "three-b", made.scratch / "three-c"},
	};
	for (const auto& dbs : layouts) {
		const auto plain = answer(row, dbs, true);
		const auto expected = lines_of(plain);
		const auto got = lines_of(answer(row, dbs, false));
		g_assert_cmpuint(got.size(), ==, expected.size());
		for (size_t i = 0; i != expected.size(); ++i)
			g_assert_cmpstr(got[i].c_str(), ==, expected[i].c_str());
		if (row.paths_only)
			g_assert_true(plain.hits.empty());
		if (dbs.size() == 1 && row.sort == Sort::Date && !row.paths_only)
			check_ties(plain.hits, row.reverse);
	}
}

void
test_same_answer(gconstpointer data)
{
	check_row(*static_cast<const Row*>(data));
}

// Windows drawn at random (seeded) over the queries of the rows, by
// message and by file, the narrowing's edges among them: a window that one
// more bucket fills.
void
test_random_windows()
{
	constexpr int Windows = 30;
	constexpr const char* queries[] = {"common", "early", "common or half", "*"};
	g_autoptr(GRand) rand = g_rand_new_with_seed(Seed);
	for (int i = 0; i != Windows; ++i) {
		Row row{"random",
		        queries[g_rand_int_range(rand, 0, G_N_ELEMENTS(queries))],
		        Sort::Date,
		        static_cast<bool>(g_rand_boolean(rand)),
		        static_cast<Xapian::doccount>(g_rand_int_range(rand, 0, Messages / 5)),
		        static_cast<Xapian::doccount>(g_rand_int_range(rand, 1, 1000)),
		        static_cast<bool>(g_rand_boolean(rand)),
		        static_cast<bool>(g_rand_boolean(rand))};
		check_row(row);
	}
}

struct CollapseRow {
	const char* name;
	Xapian::doccount per_message;
	bool reverse;
	Xapian::doccount offset;
	Xapian::doccount limit;
};

const CollapseRow collapse_rows[] = {
	{"one-file-each", 1, false, 0, 0},      {"one-file-each-reverse", 1, true, 0, 0},
	{"two-files-each", 2, false, 0, 0},     {"window", 1, false, 1000, 3000},
	{"window-reverse", 1, true, 5000, 100},
};

// Collapsed as Xapian collapses the sorted MSet, each message's files
// in the order of the whole.
void
test_collapse(gconstpointer data)
{
	const auto& row = *static_cast<const CollapseRow*>(data);
	const auto& made = indexes();
	SearchRequest request;
	request.reverse = row.reverse;
	request.offset = row.offset;
	request.limit = row.limit;
	const Xapian::Query query{"Bcommon"};
	for (const auto& dbs : std::vector<std::vector<std::string>>{
		     {made.scratch / "one"}, {made.scratch / "two-a", made.scratch / "two-b"}}) {
		const IndexReader reader{dbs};
		Xapian::Enquire enquire{reader.db()};
		enquire.set_query(query);
		enquire.set_weighting_scheme(unranked_weight());
		enquire.set_sort_by_value(SlotDate, !row.reverse);
		enquire.set_docid_order(row.reverse ? Xapian::Enquire::ASCENDING
		                                    : Xapian::Enquire::DESCENDING);
		enquire.set_collapse_key(SlotMessage, row.per_message);
		const auto mset = enquire.get_mset(row.offset, row.limit ? row.limit : Messages);
		const std::vector<Xapian::docid> expected(mset.begin(), mset.end());
		const auto got = window_by_date(reader, query, request, SlotMessage,
		                                row.per_message);
		g_assert_true(got.has_value());
		g_assert_cmpuint(got->size(), ==, expected.size());
		for (size_t i = 0; i != expected.size(); ++i)
			g_assert_cmpuint((*got)[i], ==, expected[i]);
	}
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/find-fast/same-answer", rows, test_same_answer);
	g_test_add_func("/find-fast/random-windows", test_random_windows);
	add_rows("/find-fast/collapse", collapse_rows, test_collapse);
	return g_test_run();
}
