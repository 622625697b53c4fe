// vek find: parses a query with the search processor, runs it over the index
// and writes the matches. The exit status is grep's: 0 for matches, 1 for
// none, 2 for errors.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "vek-cli-carets.hh"
#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-notes.hh"
#include "vek-cli-report.hh"
#include "vek-commands.hh"
#include "vek-compile.hh"
#include "vek-config.hh"
#include "vek-database.hh"
#include "vek-find-output.hh"
#include "vek-maildir.hh"
#include "vek-parser.hh"
#include "vek-paths.hh"
#include "vek-query-tidy.hh"
#include "vek-results-folder.hh"
#include "vek-saved-queries.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"
#include "vek-tags.hh"
#include "vek-util.h"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;
using namespace VekCli;

namespace {

enum struct Sort { Date, Relevance };

struct Options {
	Format format{Format::Plain};
	Sort sort{Sort::Date};
	bool reverse{};
	Xapian::doccount limit{}; // 0: all
	Xapian::doccount offset{};
	bool count{};
	bool open{};
	bool exclude{true}; // leave out the messages of excluded tags
	std::vector<std::string> dbs;
	unsigned timeout_ms{RemoteTimeoutMs};
	std::string stem;                      // "" for the index's; NoStems: words as typed
	size_t max_terms{DefaultQueryBudget};  // SIZE_MAX: no bound
	std::string query;
	std::string output_folder; // "": write the matches
	std::string sync_flags;    // the results folder whose flags to carry back alone
	std::string answer; // the text of --help or --version, when asked for
	Config config;
};

// The options as GLib's parser leaves them, owned here.
struct OptionText {
	OptionText() = default;
	OptionText(const OptionText&) = delete;
	OptionText& operator=(const OptionText&) = delete;
	~OptionText()
	{
		for (char* text : {format, sort, limit, offset, timeout, stem, max_terms, exclude})
			g_free(text);
		g_strfreev(dbs);
		g_strfreev(words);
		g_free(output_folder);
		g_free(sync_flags);
	}

	char* format = nullptr;
	char* sort = nullptr;
	char* limit = nullptr;
	char* offset = nullptr;
	char* timeout = nullptr;
	char* stem = nullptr;
	char* max_terms = nullptr;
	char* exclude = nullptr;
	char** dbs = nullptr;
	char** words = nullptr;
	char* output_folder = nullptr;
	char* sync_flags = nullptr;
	gboolean reverse = FALSE;
	gboolean count = FALSE;
	gboolean open = FALSE;
	Asked asked;
};

constexpr const char* Summary =
	"Searches the indexed mail with a vek query: the words are joined by\n"
	"blanks into one query. Every match is written on a line of its own; the\n"
	"exit status is 0 when there are matches, 1 when there are none, 2 for\n"
	"errors.\n"
	"\n"
	"Examples:\n"
	"  vek find from:alice subject:report\n"
	"  vek find 'date:2024.. and not flag:seen' --format=path\n"
	"  vek find --count maildir:/archive";

bool
parse_count(const Reporter& report, const char* text, const char* option, guint64 max,
            guint64& value)
{
	if (g_ascii_string_to_unsigned(text, 10, 0, max, &value, nullptr))
		return true;
	return report.fail(format("--%s takes a number from 0 to %llu, not '%s'", option,
	                          static_cast<unsigned long long>(max), text));
}

template <typename T> struct Choice {
	const char* name;
	T value;
};

constexpr Choice<Format> formats[] = {{"plain", Format::Plain},
                                      {"json", Format::Json},
                                      {"path", Format::Path},
                                      {"path0", Format::Path0}};
constexpr Choice<Sort> sorts[] = {{"date", Sort::Date}, {"relevance", Sort::Relevance}};
constexpr Choice<bool> booleans[] = {{"true", true}, {"false", false}};

// The value that text names among choices, for the option --option.
template <typename T, size_t N>
bool
parse_choice(const Reporter& report, const char* text, const char* option,
             const Choice<T> (&choices)[N], T& value)
{
	std::string names;
	for (size_t i = 0; i != N; ++i) {
		if (std::strcmp(text, choices[i].name) == 0) {
			value = choices[i].value;
			return true;
		}
		names += std::string{i == 0 ? "" : i + 1 == N ? " or " : ", "} + choices[i].name;
	}
	return report.fail(format("--%s is %s, not '%s'", option, names.c_str(), text));
}

// The options and the query, in UTF-8; false after a message on standard
// error.
bool
parse_options(int argc, char* argv[], const Reporter& report, Options& options)
{
	OptionText text;
	const GOptionEntry entries[] = {
		{"format", 'f', 0, G_OPTION_ARG_STRING, &text.format,
	         "plain (the default: date, sender, subject, path), json (one object a "
	         "line), path, or path0 (each path ended by a NUL, for xargs -0)",
	         "FORMAT"},
		{"sort", 's', 0, G_OPTION_ARG_STRING, &text.sort,
	         "date (the default, newest first) or relevance (best first)", "ORDER"},
		{"reverse", 'r', 0, G_OPTION_ARG_NONE, &text.reverse, "Reverse the order", nullptr},
		{"limit", 'n', 0, G_OPTION_ARG_STRING, &text.limit,
	         "Write at most N matches (0, the default: all)", "N"},
		{"offset", 0, 0, G_OPTION_ARG_STRING, &text.offset, "Skip the first N matches",
	         "N"},
		{"count", 'c', 0, G_OPTION_ARG_NONE, &text.count,
	         "Write only the number of matches (over all of them); not with --open", nullptr},
		{"open", 0, 0, G_OPTION_ARG_NONE, &text.open,
	         "Open the first match with $VEK_PLAY_PROGRAM (default xdg-open)", nullptr},
		{"exclude", 0, 0, G_OPTION_ARG_STRING, &text.exclude,
	         "true (the default): leave out the messages of the excluded tags (deleted, "
	         "spam) that the query does not name; false: find them too",
	         "BOOL"},
		{"db", 'd', 0, G_OPTION_ARG_FILENAME_ARRAY, &text.dbs,
	         "The index: a directory or a stub file that lists shards; repeat for "
	         "several (default: database.path of the configuration, else "
	         "$XDG_CACHE_HOME/vek, else ~/.cache/vek)",
	         "DIR"},
		{"timeout", 0, 0, G_OPTION_ARG_STRING, &text.timeout,
	         "Seconds a remote shard may take to answer (default 10; 0: no limit)", "SECONDS"},
		{"stem", 0, 0, G_OPTION_ARG_STRING, &text.stem,
	         "The language of the stems that unquoted subject and body words look for "
	         "(default: the index's, as vek index --stem made it), or none: the words as typed",
	         "LANG"},
		{"max-terms", 0, 0, G_OPTION_ARG_STRING, &text.max_terms,
	         "Refuse a query of more than N terms and operators, a word of a phrase "
	         "counting 10 and a prefix search 1000 (default $VEK_MAX_TERMS, else "
	         "100000; 0: no bound)",
	         "N"},
		{"output-folder", 'o', 0, G_OPTION_ARG_FILENAME, &text.output_folder,
	         "Make DIR a Maildir of links to the matches, for a mail client, instead of "
	         "writing them; first carry back the flags set there as --sync-flags does. DIR "
	         "must be missing, empty or a results folder that vek made",
	         "DIR"},
		{"sync-flags", 0, 0, G_OPTION_ARG_FILENAME, &text.sync_flags,
	         "Carry the flags that a mail client set on the links of the results folder "
	         "DIR back to the original files (by renaming them), re-index, and stop; "
	         "takes no query",
	         "DIR"},
		// As bytes: converted from the locale's character set below.
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &text.words, nullptr,
	         nullptr},
		{}};

	g_set_prgname("vek find");
	g_autoptr(GOptionContext) context = g_option_context_new("QUERY...");
	g_option_context_set_summary(context, Summary);
	g_option_context_add_main_entries(context, entries, nullptr);
	take_over_help(context, text.asked);
	g_autoptr(GError) err = nullptr;
	if (!g_option_context_parse(context, &argc, &argv, &err))
		return report.fail(std::string{err->message} + "; see 'vek find --help'");
	if (text.asked.help || text.asked.version) {
		options.answer = text.asked.help ? help_of(context) : version_line("vek");
		return true;
	}

	if (text.format && !parse_choice(report, text.format, "format", formats, options.format))
		return false;
	if (text.sort && !parse_choice(report, text.sort, "sort", sorts, options.sort))
		return false;
	if (text.exclude &&
	    !parse_choice(report, text.exclude, "exclude", booleans, options.exclude))
		return false;
	guint64 number = 0;
	if (text.limit && !parse_count(report, text.limit, "limit", G_MAXUINT32, number))
		return false;
	options.limit = static_cast<Xapian::doccount>(number);
	number = 0;
	if (text.offset && !parse_count(report, text.offset, "offset", G_MAXUINT32, number))
		return false;
	options.offset = static_cast<Xapian::doccount>(number);
	// A day is far beyond any shard that answers at all.
	constexpr guint64 MaxTimeoutSeconds = 86400;
	number = RemoteTimeoutMs / 1000;
	if (text.timeout &&
	    !parse_count(report, text.timeout, "timeout", MaxTimeoutSeconds, number))
		return false;
	options.timeout_ms = static_cast<unsigned>(number * 1000);
	number = DefaultQueryBudget;
	const char* max_terms_env = g_getenv("VEK_MAX_TERMS");
	if (text.max_terms) {
		if (!parse_count(report, text.max_terms, "max-terms", G_MAXUINT32, number))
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
	if (text.stem) {
		options.stem = text.stem;
		if (!is_stem_language(options.stem))
			return report.fail(format("--stem is none or one of %s, not '%s'",
			                          Xapian::Stem::get_available_languages().c_str(),
			                          text.stem));
	}
	options.reverse = text.reverse;
	options.count = text.count;
	options.open = text.open;
	if (options.count && options.open)
		return report.fail("--count and --open exclude each other; see 'vek find --help'");
	if (text.output_folder)
		options.output_folder = text.output_folder;
	if (text.sync_flags)
		options.sync_flags = text.sync_flags;
	if (!options.output_folder.empty() && (options.count || options.open))
		return report.fail(
			"--output-folder excludes --count and --open; see 'vek find --help'");
	if (!options.sync_flags.empty() && (text.words || !options.output_folder.empty()))
		return report.fail("--sync-flags takes no query and no --output-folder; see "
		                   "'vek find --help'");

	for (char** db = text.dbs; db && *db; ++db)
		options.dbs.emplace_back(*db);
	if (options.dbs.empty())
		options.dbs.push_back(options.config.database_or_default());
	if (!options.sync_flags.empty())
		return true;
	if (!text.words)
		return report.fail("no query given; 'vek find \"*\"' finds every message");
	std::string typed;
	for (char** word = text.words; *word; ++word)
		typed += (typed.empty() ? "" : " ") + std::string{*word};
	if (!report.charset().to_utf8(typed, options.query))
		return report.fail("the query is not in the locale's character set, " +
		                   report.charset().name());
	return true;
}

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

// The matches in the window that the options ask for.
Xapian::MSet
window(Xapian::Enquire& enquire, const Xapian::Database& db, const Options& options)
{
	const auto all = db.get_doccount();
	const auto limit = options.limit ? options.limit : all;
	if (options.sort == Sort::Date || !options.reverse)
		return enquire.get_mset(options.offset, limit);
	// Xapian ranks by relevance best first only: the worst first is the
	// window counted from the end, read backwards.
	const auto total = enquire.get_mset(0, 0, all).get_matches_estimated();
	if (options.offset >= total)
		return Xapian::MSet{};
	const auto end = total - options.offset;
	const auto first = end > limit ? end - limit : 0;
	return enquire.get_mset(first, end - first);
}

Xapian::Enquire
enquire_for(const Xapian::Database& db, const Xapian::Query& query, const Options& options)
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
	return enquire;
}

std::vector<Hit>
hits_of(const Reporter& report, const Xapian::MSet& mset, const IndexReader& reader, bool backwards,
        bool path_only)
{
	// Asks for all documents at once, which saves a remote shard a round
	// trip for each; MSet::fetch() without a range crashes in Xapian 1.4
	// for a window that does not start at the first match.
	if (!mset.empty())
		mset.fetch(mset.begin(), mset.end());
	std::vector<Hit> hits;
	for (auto it = mset.begin(); it != mset.end(); ++it) {
		Hit hit;
		const Xapian::Document doc = it.get_document();
		// A path alone is read from its slot where there is one: the record
		// is compressed, and inflating it was most of the time of a long
		// list of paths.
		if (path_only)
			hit.record.path = doc.get_value(SlotPath);
		if (hit.record.path.empty() && !decode_record(doc.get_data(), hit.record)) {
			report.say(format("document %u of %s holds no record", *it,
			                  reader.shard_of(*it).name.c_str()));
			continue;
		}
		if (!path_only)
			hit.tags = shown_tags(doc);
		const auto& root = reader.shard_of(*it).maildir;
		hit.path = root.empty() ? hit.record.path : root + "/" + hit.record.path;
		hits.push_back(std::move(hit));
	}
	if (backwards)
		std::reverse(hits.begin(), hits.end());
	return hits;
}

// query without the messages of the excluded tags that it does not name
// itself: "tag:spam" finds spam.
Xapian::Query
without_excluded(const Xapian::Query& query, const std::vector<std::string>& excluded)
{
	std::vector<Xapian::Query> left_out;
	for (const auto& tag : excluded) {
		const auto term = tag_term(tag);
		if (std::find(query.get_unique_terms_begin(), query.get_unique_terms_end(), term) ==
		    query.get_unique_terms_end())
			left_out.emplace_back(term);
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

// The stems that a search looks for: those that asked names (a search for
// another language's would miss every stem the index holds, so it is
// refused), else those that every shard holds; words as typed where the
// shards differ.
std::string
stem_language(const IndexReader& reader, const std::string& asked)
{
	std::string held;
	for (const auto& shard : reader.shards()) {
		if (!asked.empty() && asked != NoStems && shard.stem != asked)
			throw QueryError{format(
				"--stem=%s: %s holds the stems of %s; give --stem=%s or none, or "
				"index anew with 'vek index --stem=%s' into a new --db",
				asked.c_str(), shard.name.c_str(), shard.stem.c_str(),
				shard.stem.c_str(), asked.c_str())};
		held = held.empty() || held == shard.stem ? shard.stem : NoStems;
	}
	if (!asked.empty())
		return asked;
	return held.empty() ? DefaultStemLanguage : held;
}

// What a search found: the hits, or their number alone.
struct Found {
	std::vector<Hit> hits;
	Xapian::doccount count{};
};

// The search, from the parse on; the warnings and notes are shown the first
// time only. The notes are the processor's, on bounds it read otherwise than
// typed and on regexps cut short.
Found
search_once(const Reporter& report, const IndexReader& reader, const Options& options, bool show)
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
	const std::string language = stem_language(reader, options.stem);
	const std::optional<Xapian::Stem> stem = language == NoStems
	                                                 ? std::nullopt
	                                                 : std::optional<Xapian::Stem>{language};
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
	auto query = compile(tree, options.max_terms);
	if (options.exclude)
		query = without_excluded(query, tag_rules().excluded);
	auto enquire = enquire_for(reader.db(), query, options);
	Found found;
	if (options.count) {
		const auto all = reader.db().get_doccount();
		found.count = enquire.get_mset(0, 0, all).get_matches_estimated();
		return found;
	}
	const bool backwards = options.sort == Sort::Relevance && options.reverse;
	found.hits = hits_of(report, window(enquire, reader.db(), options), reader, backwards,
	                     options.format == Format::Path || options.format == Format::Path0 ||
	                             !options.output_folder.empty());
	found.count = static_cast<Xapian::doccount>(found.hits.size());
	return found;
}

int
open_first(const Reporter& report, const std::vector<Hit>& hits)
{
	const auto& path = hits.front().path;
	if (!vek_util_is_local_file(path.c_str()))
		return report.trouble(
			format("cannot open %s: it is no readable file", shown_name(path).c_str()));
	g_autoptr(GError) err = nullptr;
	if (vek_util_play(path.c_str(), TRUE, FALSE, &err))
		return ExitOk;
	return report.trouble(format("cannot open %s%s%s", shown_name(path).c_str(),
	                             err ? ": " : "", err ? err->message : ""));
}

// Carries the flags of the results folder dir back and re-indexes the
// originals renamed; false when a link was left alone or the re-index
// failed. A folder to fill that is no results folder yet has none.
bool
sync_folder(const Reporter& report, const Options& options, const std::string& dir)
{
	if (!options.output_folder.empty() && !is_results_folder(dir))
		return true;
	std::vector<std::string> roots;
	CarriedFlags carried;
	{
		IndexReader reader{options.dbs, options.timeout_ms};
		for (const auto& shard : reader.shards())
			if (!shard.remote && !shard.maildir.empty())
				roots.push_back(shard.maildir);
		// A file below a shard's root whose path the index holds.
		const auto indexed = [&](const std::string& path) {
			for (const auto& root : roots)
				if (is_within(path, root) && path.size() > root.size() &&
				    reader.db().term_exists(
					    path_term(path.substr(root.size() + 1))))
					return true;
			return false;
		};
		carried = carry_flags_back(dir, indexed);
	}
	for (const auto& problem : carried.problems)
		report.say(problem);
	if (carried.renamed.empty())
		return carried.problems.empty();
	if (options.dbs.size() != 1 || roots.size() != 1) {
		report.say(format("carried the flags of %zu messages back; run 'vek index' for "
		                  "each of the indexes to see them there",
		                  carried.renamed.size()));
		return false;
	}
	// The re-index is vek index's own run, kill-safe as it is.
	g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
	const std::string db_arg = "--db=" + options.dbs.front();
	const std::string maildir_arg = "--maildir=" + roots.front();
	const char* argv[] = {self ? self : "vek", "index", "--quiet", db_arg.c_str(),
	                      maildir_arg.c_str(), nullptr};
	int status = 0;
	g_autoptr(GError) err = nullptr;
	if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
	                  self ? G_SPAWN_CHILD_INHERITS_STDIN : G_SPAWN_SEARCH_PATH, nullptr,
	                  nullptr, nullptr, nullptr, &status, &err) ||
	    !g_spawn_check_wait_status(status, nullptr)) {
		report.say(format("carried the flags of %zu messages back, but the re-index "
		                  "failed%s%s; run 'vek index'",
		                  carried.renamed.size(), err ? ": " : "",
		                  err ? err->message : ""));
		return false;
	}
	return carried.problems.empty();
}

int
run(const Reporter& report, const Options& options)
{
	if (!options.sync_flags.empty())
		return sync_folder(report, options, options.sync_flags) ? ExitOk : ExitTrouble;
	// A flag left behind is said, and the search goes on.
	if (!options.output_folder.empty())
		sync_folder(report, options, options.output_folder);
	IndexReader reader{options.dbs, options.timeout_ms};
	const auto found = reader.with_reopens(
		[&](int attempt) { return search_once(report, reader, options, attempt == 0); });
	if (options.count) {
		std::printf("%u\n", found.count);
		if (std::fflush(stdout) != 0 || std::ferror(stdout))
			return report.trouble("cannot write the count");
		return found.count ? ExitOk : ExitNone;
	}
	if (!options.output_folder.empty()) {
		std::vector<std::string> paths;
		for (const auto& hit : found.hits)
			paths.push_back(hit.path);
		fill_results_folder(options.output_folder, paths);
		return found.hits.empty() ? ExitNone : ExitOk;
	}
	if (!write_hits(stdout, options.format, report.charset(), found.hits))
		return report.trouble("cannot write the matches");
	if (found.hits.empty())
		return ExitNone;
	return options.open ? open_first(report, found.hits) : ExitOk;
}

} // namespace

int
vek_find_main(int argc, char* argv[], const void* /* handoff */)
{
	// The locale names the character set of the query, of plain lines and
	// of messages; the messages stay English, GLib's on the options too, so
	// that no line mixes two languages. The front end parses in the C
	// locale, as vek-query does, so that what counts as a blank is the same
	// everywhere. Loading the other categories too took a twentieth of the
	// start of a search.
	setlocale(LC_CTYPE, "");
	const Reporter report{"vek find"};
	Options options;
	const bool options_ok = parse_options(argc, argv, report, options);
	setlocale(LC_ALL, "C");
	if (!options_ok)
		return ExitTrouble;
	if (!options.answer.empty())
		return write_answer(report, options.answer);
	try {
		return run(report, options);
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
	} catch (const FolderError& err) {
		report.say(err.what());
	} catch (const Xapian::Error& err) {
		report.say(err.get_description());
	}
	return ExitTrouble;
}
