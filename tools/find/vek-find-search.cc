// The options shared by the searching commands, and the search from the
// parse of the query to its matches.
#include "vek-find-search.hh"
#include "vek-find-fast.hh"

#include <algorithm>
#include <clocale>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <unordered_set>

#include <unistd.h>

#include "vek-cli-carets.hh"
#include "vek-cli-help.hh"
#include "vek-cli-notes.hh"
#include "vek-held-values.hh"
#include "vek-parser.hh"
#include "vek-paths.hh"
#include "vek-query-tidy.hh"
#include "vek-saved-queries.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"
#include "vek-tags.hh"
#include "vek-threads.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;
using namespace VekCli;

namespace {

constexpr Choice<bool> booleans[] = {{"true", true}, {"false", false}};

// The parse's warnings on standard error: under the query with carets on a
// terminal, as "warning: POS: MSG" lines otherwise.
void
show_warnings(const Reporter& report, const std::string& query, const WarningVec& warnings)
{
	if (warnings.empty())
		return;
	if (isatty(STDERR_FILENO)) {
		std::ostringstream lines;
		write_query_carets(lines, query, warnings);
		std::string line;
		for (std::istringstream in{lines.str()}; std::getline(in, line);)
			report.say(line);
		return;
	}
	for (const auto& warning : warnings)
		report.say(warning_text(warning));
}

// The matches in the window that the options ask for, or all when whole.
Xapian::MSet
window(Xapian::Enquire& enquire, const Xapian::Database& db, const SearchRequest& options,
       bool whole = false)
{
	const auto all = db.get_doccount();
	const Xapian::doccount offset = whole ? 0 : options.offset;
	const auto limit = options.limit && !whole ? options.limit : all;
	if (options.sort == Sort::Date || !options.reverse)
		return enquire.get_mset(offset, limit);
	// Xapian ranks by relevance best first only: the worst first is the
	// window counted from the end, read backwards.
	const auto total = enquire.get_mset(0, 0, all).get_matches_estimated();
	if (offset >= total)
		return Xapian::MSet{};
	const auto end = total - offset;
	const auto first = end > limit ? end - limit : 0;
	return enquire.get_mset(first, end - first);
}

Xapian::Enquire
enquire_for(const Xapian::Database& db, const Xapian::Query& query, const SearchRequest& options)
{
	Xapian::Enquire enquire{db};
	enquire.set_query(query);
	if (options.sort == Sort::Date || options.count) {
		// No weights to compute: the order is the date slot's, and a ten-digit
		// string sorts as its number.
		enquire.set_weighting_scheme(unranked_weight());
		enquire.set_sort_by_value(SlotDate, !options.reverse);
		enquire.set_docid_order(options.reverse ? Xapian::Enquire::ASCENDING
		                                        : Xapian::Enquire::DESCENDING);
	}
	// One answer per message: of the files that share its key, the first
	// in the order above (a message matches when any of its files does).
	if (!options.files)
		enquire.set_collapse_key(SlotMessage);
	return enquire;
}

// Whether the paths of a window are read from the path slot's value
// stream: the record is compressed, and inflating it was most of the time
// of a long list of paths.
bool
paths_from_stream(const IndexReader& reader, bool path_only, bool plain)
{
	return path_only && !plain && streams_are_local(reader);
}

// Reads into record the path below its root of the document docid: path
// (its path slot) when given, else the record's (all of it); false after a
// message when it holds neither.
bool
read_record(const Reporter& report, const IndexReader& reader, Xapian::docid docid,
            std::string path, const std::function<Xapian::Document()>& doc_of, bool path_only,
            Record& record)
{
	record.path = std::move(path);
	if (!record.path.empty())
		return true;
	const Xapian::Document doc = doc_of();
	// A path alone is read from its slot where there is one.
	if (path_only)
		record.path = doc.get_value(SlotPath);
	if (!record.path.empty() || decode_record(doc.get_data(), record))
		return true;
	report.say(format("document %u of %s holds no record", docid,
	                  reader.shard_of(docid).name.c_str()));
	return false;
}

// The hits of the documents docids, in their order; doc_of(i) gives the
// i-th document; with threads, each with its thread's id.
std::vector<Hit>
hits_of(const Reporter& report, const std::vector<Xapian::docid>& docids,
        const std::function<Xapian::Document(size_t)>& doc_of, const IndexReader& reader,
        const SearchRequest& request, ThreadCache* threads)
{
	const bool path_only = request.paths_only, plain = request.plain;
	const bool by_message = request.list_files || (request.duplicate > 0 && !request.files);
	auto paths = paths_from_stream(reader, path_only, plain) ? window_paths(docids, reader.db())
	                                                         : std::vector<std::string>{};
	std::vector<Hit> hits;
	hits.reserve(docids.size());
	for (size_t i = 0; i != docids.size(); ++i) {
		// Made in place: a hit is large, and moving it cost a tenth of a
		// long list of paths.
		auto& hit = hits.emplace_back();
		if (!read_record(
			    report, reader, docids[i],
			    paths.empty() ? std::string{} : std::move(paths[i]),
			    [&] { return doc_of(i); }, path_only, hit.record)) {
			hits.pop_back();
			continue;
		}
		if (!path_only)
			hit.tags = shown_tags(hit.record);
		if (threads)
			hit.thread = threads->of(docids[i], path_only ? nullptr : &hit.record).id;
		append_path(hit.path, reader, docids[i], hit.record.path);
		hit.docid = docids[i];
		if (by_message) {
			hit.key = doc_of(i).get_value(SlotMessage);
			if (!choose_message_file(reader, request, hit))
				hits.pop_back();
		}
	}
	return hits;
}

// The files' paths of the documents docids, in their order.
std::vector<std::string>
paths_of(const Reporter& report, const std::vector<Xapian::docid>& docids,
         const IndexReader& reader)
{
	auto paths = window_paths(docids, reader.db());
	std::vector<std::string> files;
	files.reserve(docids.size());
	Record record;
	for (size_t i = 0; i != docids.size(); ++i) {
		const auto docid = docids[i];
		if (read_record(
			    report, reader, docid, std::move(paths[i]),
			    [&] {
				    return reader.db().get_document(docid,
			                                            Xapian::DOC_ASSUME_VALID);
			    },
			    true, record))
			append_path(files.emplace_back(), reader, docid, record.path);
	}
	return files;
}

std::vector<Hit>
hits_of(const Reporter& report, const Xapian::MSet& mset, const IndexReader& reader,
        const SearchRequest& request, ThreadCache* threads)
{
	const bool backwards = request.sort == Sort::Relevance && request.reverse;
	const bool path_only = request.paths_only, plain = request.plain;
	// Asks for all documents at once, which saves a remote shard a round
	// trip for each; MSet::fetch() without a range crashes in Xapian 1.4
	// for a window that does not start at the first match.
	if (!mset.empty() && !paths_from_stream(reader, path_only, plain))
		mset.fetch(mset.begin(), mset.end());
	const std::vector<Xapian::docid> docids(mset.begin(), mset.end());
	auto hits = hits_of(
		report, docids,
		[&](size_t i) { return mset[static_cast<Xapian::doccount>(i)].get_document(); },
		reader, request, threads);
	if (backwards)
		std::reverse(hits.begin(), hits.end());
	return hits;
}

// query without the messages of the excluded tags that typed (the query as
// typed) does not name itself: "tag:spam" finds spam.
Xapian::Query
without_excluded(const Xapian::Query& query, const std::vector<std::string>& excluded,
                 const Xapian::Query& typed)
{
	std::vector<Xapian::Query> left_out;
	for (const auto& tag : excluded) {
		const auto term = tag_term(tag);
		if (std::find(typed.get_unique_terms_begin(), typed.get_unique_terms_end(), term) ==
		    typed.get_unique_terms_end())
			left_out.push_back(term_query(term));
	}
	if (left_out.empty())
		return query;
	return Xapian::Query{Xapian::Query::OP_AND_NOT, query,
	                     Xapian::Query{Xapian::Query::OP_OR, left_out.begin(), left_out.end()}};
}

// The messages as the lines of one error, each after the program's name.
std::string
lines_of(const Reporter& report, const std::vector<std::string>& messages)
{
	std::string text;
	for (const auto& message : messages)
		text += (text.empty() ? "" : "\n" + report.program() + ": ") + message;
	return text;
}

} // namespace

// The notes are the processor's, on bounds it read otherwise than typed and
// on regexps cut short.
Xapian::Query
VekFind::compiled_query(const Reporter& report, const IndexReader& reader,
                        const SearchRequest& options, bool show)
{
	NoteCollector collector;
	collector.start();
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>(
		&reader.db(), MatchLimits{},
		[&](const std::string& note) { collector.add(note); })};
	if (options.max_terms != SIZE_MAX && words_of_query(options.query) > options.max_terms)
		throw QueryTooLarge{options.max_terms};
	WarningVec warnings;
	auto tree = parse(options.query, warnings, proc);
	SavedQueryUse saved;
	try {
		saved = expand_saved_queries(tree, options.config, proc);
	} catch (const SavedQueryError& err) {
		throw QueryError{err.what()};
	}
	const auto& used = static_cast<const SearchProc&>(*proc);
	if (!used.refusals().empty())
		throw QueryError{lines_of(report, used.refusals())};
	std::vector<std::string> tidied;
	TidyOptions tidy;
	const std::optional<Xapian::Stem> stem = stemmer_for(reader, options.stem);
	tidy.stem = stem ? &*stem : nullptr;
	tidy.quoted = quoted_values(options.query);
	for (const auto& text : saved.texts)
		for (auto& value : quoted_values(text))
			tidy.quoted.push_back(std::move(value));
	tidy_query(tree, tidied, tidy);
	for (const auto& note : used.notes())
		collector.add(note);
	const auto notes = collector.take_notes();
	if (used.failure())
		std::rethrow_exception(used.failure());
	if (show) {
		show_warnings(report, options.query, warnings);
		for (const auto& note : notes)
			report.say("note: " + note);
		for (const auto& note : saved.notes)
			report.say("note: " + note);
		for (const auto& note : tidied)
			report.say("note: " + note);
	}
	ThreadCache threads{reader.db(), thread_walk(reader)};
	const auto typed = compile(tree, options.max_terms, [&](const std::string& id) {
		return thread_terms(threads, id);
	});
	const auto& excluded = tag_rules().excluded;
	auto query = options.exclude ? without_excluded(typed, excluded, typed) : typed;
	// The threads of the matches, without the excluded messages that the
	// query does not ask for.
	if (options.entire_thread) {
		query = widen_to_threads(query, threads);
		if (options.exclude)
			query = without_excluded(query, excluded, typed);
	}
	if (show)
		for (const auto& note : threads.take_notes())
			report.say("note: " + note);
	return query;
}

namespace {

// Counts the messages of the matches, their distinct keys, and leaves the
// MSet empty; a document without a key (not written by vek index) counts
// alone.
struct MessageCounter : Xapian::MatchDecider {
	bool operator()(const Xapian::Document& doc) const override
	{
		auto key = doc.get_value(SlotMessage);
		if (key.empty())
			++keyless;
		else
			keys.insert(std::move(key));
		return false;
	}
	mutable std::unordered_set<std::string> keys;
	mutable Xapian::doccount keyless{};
};

// The search, from the parse on; the warnings and notes are shown the first
// time only.
Found
search_once(const Reporter& report, const IndexReader& reader, const SearchRequest& options,
            bool show)
{
	const auto query = compiled_query(report, reader, options, show);
	Found found;
	// One walk for all the matches of a thread.
	ThreadCache threads{reader.db(), thread_walk(reader)};
	ThreadCache* const thread_ids = options.thread_ids ? &threads : nullptr;
	if (options.duplicate > 1 && !options.files) {
		// Which messages have N files is known only once their files are
		// read: the window is taken from all of them.
		auto enquire = enquire_for(reader.db(), query, options);
		found.hits = hits_of(report, window(enquire, reader.db(), options, true), reader,
		                     options, thread_ids);
		const auto first = std::min<size_t>(options.offset, found.hits.size());
		const auto last = options.limit ? std::min<size_t>(first + options.limit,
		                                                   found.hits.size())
		                                : found.hits.size();
		found.hits.erase(found.hits.begin() + last, found.hits.end());
		found.hits.erase(found.hits.begin(), found.hits.begin() + first);
		found.count = static_cast<Xapian::doccount>(found.hits.size());
		return found;
	}
	if (options.count) {
		auto enquire = enquire_for(reader.db(), query, options);
		const auto all = reader.db().get_doccount();
		// A remote shard takes no match decider: Xapian's collapse counts.
		if (options.files || !streams_are_local(reader)) {
			found.count = enquire.get_mset(0, 0, all).get_matches_estimated();
			return found;
		}
		// The keys counted here: Xapian's collapse keeps the best documents
		// of each key too, which a count does not need.
		enquire.set_collapse_key(Xapian::BAD_VALUENO);
		MessageCounter counter;
		enquire.get_mset(0, 1, 0, nullptr, &counter);
		found.count = static_cast<Xapian::doccount>(counter.keys.size() + counter.keyless);
		return found;
	}
	const Answer answer = [&](const Xapian::Query& asked) {
		Found in_window;
		// Of a message its first file alone, unless each file is asked for.
		const auto docids = !options.plain && options.duplicate == 0
		                            ? window_by_date(reader, asked, options,
		                                             options.files ? Xapian::BAD_VALUENO
		                                                           : SlotMessage,
		                                             options.files ? 0 : 1)
		                            : std::nullopt;
		if (docids && options.paths_only) {
			in_window.paths = paths_of(report, *docids, reader);
		} else if (docids) {
			in_window.hits = hits_of(
				report, *docids,
				[&](size_t i) {
					return reader.db().get_document((*docids)[i],
				                                        Xapian::DOC_ASSUME_VALID);
				},
				reader, options, thread_ids);
		} else {
			auto enquire = enquire_for(reader.db(), asked, options);
			in_window.hits = hits_of(report, window(enquire, reader.db(), options),
			                         reader, options, thread_ids);
		}
		in_window.count = static_cast<Xapian::doccount>(in_window.hits.size() +
		                                                in_window.paths.size());
		return in_window;
	};
	return options.plain ? answer(query) : first_by_date(reader.db(), query, options, answer);
}

} // namespace

namespace {

// The documents of the files of the message key, with their absolute
// paths, in message_files' order.
std::vector<std::pair<Xapian::docid, std::string>>
message_docs(const IndexReader& reader, const std::string& key)
{
	const auto& db = reader.db();
	const auto term = message_key_term(key);
	struct File {
		std::string below_root, absolute;
		Xapian::docid docid;
		bool operator<(const File& other) const
		{
			return std::tie(below_root, absolute) <
			       std::tie(other.below_root, other.absolute);
		}
	};
	std::vector<File> files;
	for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
		const auto doc = db.get_document(*it);
		std::string path = doc.get_value(SlotPath);
		if (Record record; path.empty() && decode_record(doc.get_data(), record))
			path = std::move(record.path);
		std::string absolute;
		append_path(absolute, reader, *it, path);
		files.push_back({std::move(path), std::move(absolute), *it});
	}
	std::sort(files.begin(), files.end());
	std::vector<std::pair<Xapian::docid, std::string>> docs;
	docs.reserve(files.size());
	for (auto& file : files)
		docs.emplace_back(file.docid, std::move(file.absolute));
	return docs;
}

} // namespace

std::vector<std::string>
VekFind::message_files(const IndexReader& reader, const std::string& key)
{
	std::vector<std::string> paths;
	for (auto& doc : message_docs(reader, key))
		paths.push_back(std::move(doc.second));
	return paths;
}

bool
VekFind::choose_message_file(const IndexReader& reader, const SearchRequest& request, Hit& hit)
{
	hit.files.clear();
	// Most messages have one file, the one that matched: the count of its
	// key's documents, one lookup, spares reading them.
	if ((request.duplicate == 0 || request.files) && !hit.key.empty() &&
	    reader.db().get_termfreq(message_key_term(hit.key)) == 1) {
		hit.files.push_back(hit.path);
		return true;
	}
	const auto docs = message_docs(reader, hit.key);
	for (const auto& doc : docs)
		hit.files.push_back(doc.second);
	if (request.duplicate == 0 || request.files)
		return true;
	if (docs.size() < request.duplicate)
		return false;
	// The line is that file's: its record, tags and path.
	const auto& [docid, path] = docs[request.duplicate - 1];
	if (!request.paths_only) {
		Record record;
		if (!decode_record(reader.db().get_document(docid).get_data(), record))
			return false;
		hit.record = std::move(record);
		hit.tags = shown_tags(hit.record);
	}
	hit.path = path;
	return true;
}

bool
VekFind::parse_count(const Reporter& report, const char* text, const char* option, guint64 max,
                     guint64& value)
{
	if (g_ascii_string_to_unsigned(text, 10, 0, max, &value, nullptr))
		return true;
	return report.fail(format("--%s takes a number from 0 to %llu, not '%s'", option,
	                          static_cast<unsigned long long>(max), text));
}

SearchOptionText::~SearchOptionText()
{
	for (char* text : {exclude_, timeout_, stem_, max_terms_})
		g_free(text);
	g_strfreev(dbs_);
	g_strfreev(words_);
}

void
SearchOptionText::add_entries(std::vector<GOptionEntry>& entries)
{
	const GOptionEntry shared[] = {
		{"exclude", 0, 0, G_OPTION_ARG_STRING, &exclude_,
	         "true (the default): leave out the messages of the excluded tags (deleted, "
	         "spam) that the query does not name; false: find them too",
	         "BOOL"},
		{"db", 'd', 0, G_OPTION_ARG_FILENAME_ARRAY, &dbs_,
	         "The index: a directory or a stub file that lists shards; repeat for "
	         "several (default: database.path of the configuration, else "
	         "$XDG_CACHE_HOME/vek, else ~/.cache/vek)",
	         "DIR"},
		{"timeout", 0, 0, G_OPTION_ARG_STRING, &timeout_,
	         "Seconds a remote shard may take to answer (default 10; 0: no limit)", "SECONDS"},
		{"stem", 0, 0, G_OPTION_ARG_STRING, &stem_,
	         "The language of the stems that unquoted subject and body words look for "
	         "(default: the index's, as vek index --stem made it), or none: the words as typed",
	         "LANG"},
		{"max-terms", 0, 0, G_OPTION_ARG_STRING, &max_terms_,
	         "Refuse a query of more than N terms and operators, a word of a phrase "
	         "counting 10 and a prefix search 1000 (default $VEK_MAX_TERMS, else "
	         "100000; 0: no bound)",
	         "N"},
		// As bytes: converted from the locale's character set in read().
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &words_, nullptr, nullptr},
	};
	entries.insert(entries.end(), std::begin(shared), std::end(shared));
}

bool
SearchOptionText::read(const Reporter& report, SearchRequest& options, bool need_query) const
{
	if (exclude_ && !parse_choice(report, exclude_, "exclude", booleans, options.exclude))
		return false;
	// A day is far beyond any shard that answers at all.
	constexpr guint64 MaxTimeoutSeconds = 86400;
	guint64 number = RemoteTimeoutMs / 1000;
	if (timeout_ && !parse_count(report, timeout_, "timeout", MaxTimeoutSeconds, number))
		return false;
	options.timeout_ms = static_cast<unsigned>(number * 1000);
	number = DefaultQueryBudget;
	const char* max_terms_env = g_getenv("VEK_MAX_TERMS");
	if (max_terms_) {
		if (!parse_count(report, max_terms_, "max-terms", G_MAXUINT32, number))
			return false;
	} else if (max_terms_env && !g_ascii_string_to_unsigned(max_terms_env, 10, 0, G_MAXUINT32,
	                                                        &number, nullptr)) {
		return report.fail(format("$VEK_MAX_TERMS takes a number from 0 to %u, not '%s'",
		                          G_MAXUINT32, max_terms_env));
	}
	options.max_terms = number ? static_cast<size_t>(number) : SIZE_MAX;
	try {
		options.config = Config::read();
	} catch (const ConfigError& err) {
		return report.fail(err.what());
	}
	// The configuration's index.stem is that of a new index: a search
	// looks for the stems that the index holds.
	if (stem_) {
		options.stem = stem_;
		if (!is_stem_language(options.stem))
			return report.fail(format("--stem is none or one of %s, not '%s'",
			                          Xapian::Stem::get_available_languages().c_str(),
			                          stem_));
	}
	for (char** db = dbs_; db && *db; ++db)
		options.dbs.emplace_back(*db);
	if (options.dbs.empty())
		options.dbs.push_back(options.config.database_or_default());
	if (!words_ && !need_query)
		return true;
	if (!words_)
		return report.fail("no query given; '" + report.program() +
		                   " \"*\"' finds every message");
	std::string typed;
	for (char** word = words_; *word; ++word)
		typed += (typed.empty() ? "" : " ") + std::string{*word};
	if (!report.charset().to_utf8(typed, options.query))
		return report.fail("the query is not in the locale's character set, " +
		                   report.charset().name());
	return true;
}

bool
VekFind::parse_command_line(const Reporter& report, const char* summary,
                            std::vector<GOptionEntry> entries, SearchOptionText& shared, int argc,
                            char* argv[], std::string& answer)
{
	shared.add_entries(entries);
	entries.push_back({});
	Asked asked;
	g_set_prgname(report.program().c_str());
	g_autoptr(GOptionContext) context = g_option_context_new("QUERY...");
	g_option_context_set_summary(context, summary);
	g_option_context_add_main_entries(context, entries.data(), nullptr);
	take_over_help(context, asked);
	g_autoptr(GError) err = nullptr;
	if (!g_option_context_parse(context, &argc, &argv, &err))
		return report.fail(std::string{err->message} + "; see '" + report.program() +
		                   " --help'");
	if (asked.help || asked.version)
		answer = asked.help ? help_of(context) : version_line("vek");
	return true;
}

int
VekFind::command_main(const char* program,
                      const std::function<bool(const Reporter&, std::string& answer)>& parse,
                      const std::function<int(const Reporter&)>& run)
{
	// The locale names the character set of the query, of plain lines and
	// of messages; the messages stay English, GLib's on the options too, so
	// that no line mixes two languages. The front end parses in the C
	// locale, as vek-query does, so that what counts as a blank is the same
	// everywhere. Loading the other categories too took a twentieth of the
	// start of a search.
	setlocale(LC_CTYPE, "");
	const Reporter report{program};
	std::string answer;
	const bool options_ok = parse(report, answer);
	setlocale(LC_ALL, "C");
	if (!options_ok)
		return ExitTrouble;
	if (!answer.empty())
		return write_answer(report, answer);
	return run_guarded(report, [&] { return run(report); });
}

ThreadWalk
VekFind::thread_walk(const IndexReader& reader)
{
	return streams_are_local(reader) ? ThreadWalk::Local : ThreadWalk::Plain;
}

Found
VekFind::run_search(const Reporter& report, const SearchRequest& options)
{
	IndexReader reader{options.dbs, options.timeout_ms};
	auto found = reader.with_reopens(
		[&](int attempt) { return search_once(report, reader, options, attempt == 0); });
	// Paths alone, however they were found.
	if (options.paths_only) {
		for (auto& hit : found.hits)
			found.paths.push_back(std::move(hit.path));
		found.hits.clear();
	}
	return found;
}

void
VekFind::append_path(std::string& to, const IndexReader& reader, Xapian::docid docid,
                     const std::string& path)
{
	const auto& root = reader.shard_of(docid).maildir;
	to.reserve(to.size() + root.size() + 1 + path.size());
	to.append(root).append(root.empty() ? "" : "/").append(path);
}

Found
VekFind::search_in(const Reporter& report, const IndexReader& reader, const SearchRequest& options,
                   bool show)
{
	return search_once(report, reader, options, show);
}

namespace {

// The stack mapped before a search, and the step that touches each page of
// it: out of address space (ulimit -v) the stack cannot grow, and the
// unwinding of the std::bad_alloc that says so, a few kilobytes below a
// deep match, would crash instead. Ample for that, and a quarter of the
// least stack a test of deep threads allows.
constexpr size_t StackReserve = 64 * 1024;
constexpr size_t StackStep = 1024;

[[gnu::noinline]] void
map_stack()
{
	[[maybe_unused]] volatile char pages[StackReserve];
	for (size_t i = 0; i < StackReserve; i += StackStep)
		pages[i] = 0;
}

} // namespace

int
VekFind::run_guarded(const Reporter& report, const std::function<int()>& body)
{
	map_stack();
	try {
		return body();
	} catch (const OpenError& err) {
		if (err.kind == OpenError::Kind::NoIndex)
			report.say(std::string{err.what()} + "; run 'vek index' to make one");
		else
			report.say(err.what());
	} catch (const QueryTooDeep& err) {
		report.say(err.what());
	} catch (const QueryTooLarge& err) {
		report.say(std::string{err.what()} +
		           "; --max-terms or $VEK_MAX_TERMS sets the bound");
	} catch (const std::bad_alloc&) {
		// Within its bound a query may still need more memory than there
		// is: say so rather than abort.
		report.say("out of memory running the query; a smaller query needs less");
	} catch (const QueryError& err) {
		report.say(err.what());
	} catch (const ConfigError& err) {
		report.say(err.what());
	} catch (const Xapian::Error& err) {
		report.say(err.get_description());
	}
	return ExitTrouble;
}
