// Every match is walked to its thread once (ThreadCache); the threads are
// ordered by the dates of their messages, read from the date slot, and only
// those of the window are read whole, record by record.
#include "vek-find-threads.hh"

#include <algorithm>
#include <map>
#include <set>
#include <unistd.h>
#include <unordered_map>

#include "vek-cli-columns.hh"
#include "vek-cli-json.hh"
#include "vek-database.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-threads.hh"
#include "vek-utils.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;

namespace {

// A thread that holds matches, as the search found it.
struct Matched {
	const Thread* thread;
	std::set<std::string> keys; // of its matching messages
	std::string newest;         // the largest date value of its files
};

// A message's key, or for a document without one a name of its own.
std::string
key_of(const Xapian::Document& doc, Xapian::docid docid)
{
	std::string key = doc.get_value(SlotMessage);
	return key.empty() ? "#" + std::to_string(docid) : key;
}

ThreadSummary
summary_of(const Xapian::Database& db, const Matched& matched)
{
	ThreadSummary summary;
	summary.id = matched.thread->id;
	summary.matched = matched.keys.size();
	// The messages oldest first, one record each.
	std::map<std::string, Record> by_key;
	for (const auto docid : matched.thread->docs) {
		const Xapian::Document doc = db.get_document(docid);
		const std::string key = key_of(doc, docid);
		if (by_key.count(key))
			continue;
		Record record;
		if (decode_record(doc.get_data(), record))
			by_key.emplace(key, std::move(record));
	}
	summary.total = by_key.size();
	std::vector<std::pair<const std::string*, const Record*>> messages;
	for (const auto& [key, record] : by_key)
		messages.emplace_back(&key, &record);
	std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
		return a.second->date < b.second->date;
	});
	if (!messages.empty()) {
		summary.subject = messages.front().second->subject;
		summary.newest = messages.back().second->date;
	}
	std::set<std::string> named;
	for (const bool of_matches : {true, false})
		for (const auto& [key, record] : messages) {
			if (matched.keys.count(*key) != of_matches)
				continue;
			auto sender = sender_of(record->from);
			if (!sender.empty() && named.insert(sender).second)
				summary.participants.push_back(std::move(sender));
		}
	return summary;
}

FoundThreads
threads_once(const VekCli::Reporter& report, const IndexReader& reader,
             const SearchRequest& request, bool show)
{
	const auto query = compiled_query(report, reader, request, show);
	const auto& db = reader.db();
	const auto mset = matches_by_docid(db, query, db.get_doccount());

	ThreadCache cache{db, thread_walk(reader)};
	std::vector<Matched> found;
	std::unordered_map<const Thread*, size_t> index_of;
	for (auto it = mset.begin(); it != mset.end(); ++it) {
		const Thread& thread = cache.of(*it);
		const auto [at, added] = index_of.emplace(&thread, found.size());
		if (added)
			found.push_back({&thread, {}, {}});
		found[at->second].keys.insert(key_of(it.get_document(), *it));
	}
	if (show)
		for (const auto& note : cache.take_notes())
			report.say("note: " + note);

	FoundThreads threads;
	threads.count = found.size();
	if (request.count)
		return threads;
	// Ten-digit date values sort as their numbers.
	for (auto& matched : found)
		for (const auto docid : matched.thread->docs)
			matched.newest = std::max(matched.newest,
			                          db.get_document(docid).get_value(SlotDate));
	std::sort(found.begin(), found.end(), [&](const Matched& a, const Matched& b) {
		if (a.newest != b.newest)
			return request.reverse ? a.newest < b.newest : a.newest > b.newest;
		return a.thread->id < b.thread->id;
	});
	const size_t first = std::min<size_t>(request.offset, found.size());
	const size_t end = request.limit ? std::min<size_t>(found.size(), first + request.limit)
	                                 : found.size();
	for (size_t i = first; i < end; ++i)
		threads.window.push_back(summary_of(db, found[i]));
	return threads;
}

// The counts as people read them: "[1/3]".
std::string
counts_text(const ThreadSummary& thread)
{
	return format("[%zu/%zu]", thread.matched, thread.total);
}

std::string
participants_text(const ThreadSummary& thread)
{
	std::string text;
	for (const auto& name : thread.participants)
		text.append(text.empty() ? "" : ", ").append(name);
	return text;
}

// The columns on a terminal: the date whole, the counts, most of the names
// of a few people, the subject as wide as the line leaves it, the id whole.
constexpr size_t DateColumns = 16;
constexpr size_t CountsColumns = 11; // "[9999/9999]"
constexpr size_t ParticipantsColumns = 30;
constexpr size_t ParticipantsLeastColumns = 10;
constexpr size_t SubjectLeastColumns = 12;
constexpr size_t IdColumns = ThreadIdDigits + ThreadField.size() + 1;
const std::vector<VekCli::Column> thread_columns{
	{DateColumns, DateColumns, VekCli::Cut::End},
	{1, CountsColumns, VekCli::Cut::End},
	{ParticipantsLeastColumns, ParticipantsColumns, VekCli::Cut::End},
	{SubjectLeastColumns, SIZE_MAX, VekCli::Cut::End},
	{IdColumns, IdColumns, VekCli::Cut::End},
};

// The cells of a plain line; names and subjects may hold control
// characters, shown as blanks so that the fields stay apart.
std::vector<std::string>
plain_cells(const ThreadSummary& thread, GTimeZone* zone)
{
	return {local_time(zone, thread.newest, "%Y-%m-%d %H:%M"), counts_text(thread),
	        utf8_clean(participants_text(thread)), utf8_clean(thread.subject),
	        std::string{ThreadField} + ":" + thread.id};
}

void
append_thread_json(std::string& out, const ThreadSummary& thread, GTimeZone* zone)
{
	VekCli::Json::Writer json{out};
	json.begin_object();
	add_text(json, "thread", thread.id);
	add_text_or_null(json, "newest", local_time(zone, thread.newest));
	json.add_member("participants");
	json.begin_array();
	for (const auto& name : thread.participants) {
		g_autofree char* valid = g_utf8_make_valid(name.c_str(),
		                                           static_cast<gssize>(name.size()));
		json.add_string(valid);
	}
	json.end_array();
	add_text(json, "subject", thread.subject);
	json.add_member("matched");
	json.add_int(static_cast<int64_t>(thread.matched));
	json.add_member("total");
	json.add_int(static_cast<int64_t>(thread.total));
	json.end_object();
}

} // namespace

FoundThreads
VekFind::find_threads(const VekCli::Reporter& report, const SearchRequest& request)
{
	IndexReader reader{request.dbs, request.timeout_ms};
	return reader.with_reopens(
		[&](int attempt) { return threads_once(report, reader, request, attempt == 0); });
}

bool
VekFind::write_threads(FILE* out, Format format, const VekCli::Charset& charset,
                       const std::vector<ThreadSummary>& threads)
{
	const bool aligned = isatty(fileno(out));
	g_autoptr(GTimeZone) zone = g_time_zone_new_local();
	std::vector<std::vector<std::string>> table;
	std::string line;
	for (const auto& thread : threads) {
		line.clear();
		if (format == Format::Json) {
			append_thread_json(line, thread, zone);
			line += '\n';
			std::fwrite(line.data(), 1, line.size(), out);
			continue;
		}
		auto cells = plain_cells(thread, zone);
		if (aligned) {
			table.push_back(std::move(cells));
			continue;
		}
		for (const auto& cell : cells)
			line.append(line.empty() ? "" : "\t").append(cell);
		std::fputs(charset.from_utf8(line + '\n').c_str(), out);
	}
	if (!table.empty())
		std::fputs(
			charset.from_utf8(VekCli::table_lines(table, thread_columns,
		                                              VekCli::terminal_width(fileno(out)),
		                                              VekCli::ellipsis_for(charset)))
				.c_str(),
			out);
	return std::fflush(out) == 0 && !std::ferror(out);
}
