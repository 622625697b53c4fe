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

#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-report.hh"
#include "vek-commands.hh"
#include "vek-find-list.hh"
#include "vek-find-output.hh"
#include "vek-find-search.hh"
#include "vek-held-values.hh"
#include "vek-find-threads.hh"
#include "vek-maildir.hh"
#include "vek-results-folder.hh"
#include "vek-schema.hh"
#include "vek-util.h"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;
using namespace VekCli;

namespace {

// Filled by parse_options and read by run. An empty output_folder, sync_flags or list means that
// the option was not asked for, and run picks its mode by these; run_command copies answer out
// after parsing.
struct Options {
	Format format{Format::Plain};
	bool open{};
	bool threads{}; // a line per thread
	SearchRequest search;
	std::string output_folder; // "": write the matches
	std::string sync_flags;    // the results folder whose flags to carry back alone
	std::string list;          // the field whose values to write alone
	std::string answer;        // the text of --help or --version, when asked for
};

// vek find's own options as GLib's parser leaves them, owned here.
struct OptionText {
	// The strings are freed by the destructor, so a copy would free each of them twice.
	OptionText() = default;
	OptionText(const OptionText&) = delete;
	OptionText& operator=(const OptionText&) = delete;
	~OptionText()
	{
		// g_free takes null, so options that were not given need no test. A new char* field has to
		// join this list, or its text leaks.
		for (char* text :
		     {format, sort, limit, offset, output_folder, sync_flags, list, duplicate})
			g_free(text);
	}

	// Null tells an option left out from one given: parse_options reads a text only when it is
	// set, and otherwise the default of Options or SearchRequest stands.
	char* format = nullptr;
	char* sort = nullptr;
	char* limit = nullptr;
	char* offset = nullptr;
	char* output_folder = nullptr;
	char* sync_flags = nullptr;
	char* list = nullptr;
	char* duplicate = nullptr;
	// These are gboolean, not bool, because G_OPTION_ARG_NONE makes GLib write a whole gboolean
	// through the entry's pointer; a bool is smaller and the write would run over its neighbours.
	gboolean reverse = FALSE;
	gboolean files = FALSE;
	gboolean count = FALSE;
	gboolean open = FALSE;
	gboolean threads = FALSE;
	gboolean entire_thread = FALSE;
	SearchOptionText shared;
};

constexpr const char* Summary =
	"Searches the indexed mail with a vek query: the words are joined by\n"
	"blanks into one query. Every matching message is written on a line of its\n"
	"own (once, however many files hold it; --files writes each file); the\n"
	"exit status is 0 when there are matches, 1 when there are none, 2 for\n"
	"errors.\n"
	"\n"
	"Examples:\n"
	"  vek find from:alice subject:report\n"
	"  vek find 'date:2024.. and not flag:seen' --format=path\n"
	"  vek find --count maildir:/archive";

// parse_choice names the choices in this order when none fits: --format=xml gives "--format is
// plain, json, path or path0, not 'xml'". A format added here is accepted and listed in that
// message, but the help text of --format is written by hand.
constexpr Choice<Format> formats[] = {{"plain", Format::Plain},
                                      {"json", Format::Json},
                                      {"path", Format::Path},
                                      {"path0", Format::Path0}};
constexpr Choice<Sort> sorts[] = {{"date", Sort::Date}, {"relevance", Sort::Relevance}};

// The options and the query, in UTF-8; false after a message on standard
// error.
bool
parse_options(int argc, char* argv[], const Reporter& report, Options& options)
{
	// Declared before the entries, which point into it, and alive until the function returns.
	// Whatever options keeps is copied into a std::string or a number, since these texts are freed
	// on return.
	OptionText text;
	// Numbers are taken as strings so that parse_count can check their range and word the message.
	// The two folders are G_OPTION_ARG_FILENAME, which keeps the bytes of a file name instead of
	// converting them to UTF-8.
	std::vector<GOptionEntry> entries{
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
		{"files", 0, 0, G_OPTION_ARG_NONE, &text.files,
	         "One match per file: each file of a message that matches, rather than the "
	         "message once",
	         nullptr},
		{"duplicate", 0, 0, G_OPTION_ARG_STRING, &text.duplicate,
	         "Of each message its N-th file (from 1, by path below the Maildir root); a "
	         "message of fewer files is left out",
	         "N"},
		{"open", 0, 0, G_OPTION_ARG_NONE, &text.open,
	         "Open the first match with $VEK_PLAY_PROGRAM (default xdg-open)", nullptr},
		{"threads", 't', 0, G_OPTION_ARG_NONE, &text.threads,
	         "Write a line per thread that holds a match, newest activity first: its "
	         "newest date, matched/total messages, participants, subject and thread:ID; "
	         "--count counts threads, --limit and --offset count them too",
	         nullptr},
		{"entire-thread", 0, 0, G_OPTION_ARG_NONE, &text.entire_thread,
	         "Widen the search to every message of the threads of its matches", nullptr},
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
		{"list", 0, 0, G_OPTION_ARG_STRING, &text.list,
	         "Write the values that a query may give FIELD, one a line, and stop: the "
	         "folders (maildir, folder) or the tags (tag, is) that the index holds, or the "
	         "flag names (flag); takes no query",
	         "FIELD"},
	};
	if (!parse_command_line(report, Summary, std::move(entries), text.shared, argc, argv,
	                        options.answer))
		return false;
	// With --help or --version the checks below are skipped, so that a missing query or a clash of
	// options cannot hide the text asked for.
	if (!options.answer.empty())
		return true;

	auto& search = options.search;
	if (text.format && !parse_choice(report, text.format, "format", formats, options.format))
		return false;
	if (text.sort && !parse_choice(report, text.sort, "sort", sorts, search.sort))
		return false;
	// One variable serves three options and is set back to 0 before each. Without that, --limit=5
	// alone would also skip the first 5 matches, as the offset would take over the 5 when --offset
	// is absent.
	guint64 number = 0;
	// The bound of G_MAXUINT32 keeps the value within a 32-bit doccount, so that the cast below
	// loses nothing.
	if (text.limit && !parse_count(report, text.limit, "limit", G_MAXUINT32, number))
		return false;
	search.limit = static_cast<Xapian::doccount>(number);
	number = 0;
	if (text.offset && !parse_count(report, text.offset, "offset", G_MAXUINT32, number))
		return false;
	search.offset = static_cast<Xapian::doccount>(number);
	search.reverse = text.reverse;
	search.count = text.count;
	search.files = text.files;
	number = 0;
	if (text.duplicate) {
		if (!parse_count(report, text.duplicate, "duplicate", G_MAXUINT32, number))
			return false;
		// An absent --duplicate leaves 0, which SearchRequest reads as the file that matched; a 0
		// typed by the user is therefore refused here, where the two can still be told apart.
		if (number == 0)
			return report.fail(
				"--duplicate counts the files of a message from 1, not 0");
		if (search.files)
			return report.fail("--duplicate and --files exclude each other; see 'vek "
			                   "find --help'");
	}
	search.duplicate = static_cast<Xapian::doccount>(number);
	options.open = text.open;
	if (search.count && options.open)
		return report.fail("--count and --open exclude each other; see 'vek find --help'");
	if (text.output_folder)
		options.output_folder = text.output_folder;
	if (text.sync_flags)
		options.sync_flags = text.sync_flags;
	// Tested on the copied strings rather than on the pointers, so an empty argument to
	// --output-folder or --sync-flags counts as none.
	if (!options.output_folder.empty() && (search.count || options.open))
		return report.fail(
			"--output-folder excludes --count and --open; see 'vek find --help'");
	if (!options.sync_flags.empty() &&
	    (text.shared.has_query() || !options.output_folder.empty()))
		return report.fail("--sync-flags takes no query and no --output-folder; see "
		                   "'vek find --help'");
	if (text.list) {
		options.list = text.list;
		if (!is_listed_field(options.list))
			return report.fail(
				format("--list takes %s, not '%s'", ListedFields, text.list));
		if (text.shared.has_query() || !options.output_folder.empty() ||
		    !options.sync_flags.empty())
			return report.fail("--list takes no query, no --output-folder and no "
			                   "--sync-flags; see 'vek find --help'");
	}
	options.threads = text.threads;
	search.entire_thread = text.entire_thread;
	// Has to come after format, sort, files and duplicate are read, since it tests their final
	// values. --count is allowed: it then gives the number of threads.
	if (options.threads &&
	    (options.open || !options.output_folder.empty() || search.sort == Sort::Relevance ||
	     options.format == Format::Path || options.format == Format::Path0 || search.files ||
	     search.duplicate))
		return report.fail("--threads writes plain or json lines, newest activity first; "
		                   "not with --open, --output-folder, --sort=relevance, paths, "
		                   "--files or --duplicate; see 'vek find --help'");
	// Thread ids are asked for only where JSON hits are written; the JSON of --threads takes its
	// id from the thread itself.
	search.thread_ids = options.format == Format::Json && !options.threads;
	// A results folder is filled from paths alone, whatever the format, so it too gets
	// Found::paths, and run must not look for hits then.
	search.paths_only = options.format == Format::Path || options.format == Format::Path0 ||
	                    !options.output_folder.empty();
	search.list_files = options.format == Format::Json && !options.threads;
	// --sync-flags and --list run without a query, so only a real search insists on one. The
	// shared options are still read for both, as they need the index and its timeout.
	return text.shared.read(report, search, options.sync_flags.empty() && options.list.empty());
}

int
open_first(const Reporter& report, const std::string& path)
{
	if (!vek_util_is_local_file(path.c_str()))
		return report.trouble(
			format("cannot open %s: it is no readable file", shown_name(path).c_str()));
	g_autoptr(GError) err = nullptr;
	// The call can fail without setting err, so the message adds a reason only when there is one.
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
	// This passes over a missing or still empty folder only when it is about to be filled; with
	// --sync-flags alone the folder goes on to carry_flags_back whatever it is.
	if (!options.output_folder.empty() && !is_results_folder(dir))
		return true;
	const auto& dbs = options.search.dbs;
	std::vector<std::string> roots;
	CarriedFlags carried;
	{
		// The block closes the reader before the re-index starts; roots and carried outlive it
		// because the steps below need them.
		IndexReader reader{dbs, options.search.timeout_ms};
		for (const auto& shard : reader.shards())
			if (!shard.remote && !shard.maildir.empty())
				roots.push_back(shard.maildir);
		// A file below a shard's root whose path the index holds.
		const auto indexed = [&](const std::string& path) {
			// Each root is tried in turn, as several indexes may be searched. With root /m/mail,
			// the path /m/mail/in/cur/1 is looked up as in/cur/1, the + 1 dropping the slash. The
			// size test keeps substr from throwing when path is the root itself.
			for (const auto& root : roots)
				if (is_within(path, root) && path.size() > root.size() &&
				    holds_path(reader.db(), path.substr(root.size() + 1)))
					return true;
			return false;
		};
		carried = carry_flags_back(dir, indexed);
	}
	for (const auto& problem : carried.problems)
		report.say(problem);
	// Without a rename the index still names the right files, so no re-index is run and the
	// problems alone decide the result.
	if (carried.renamed.empty())
		return carried.problems.empty();
	// The run below takes one --db and one --maildir, so it is started only when both are
	// unambiguous; this also makes the front() calls valid. Otherwise the result is false although
	// the files are renamed, because the index does not know their new paths yet.
	if (dbs.size() != 1 || roots.size() != 1) {
		report.say(format("carried the flags of %zu messages back; run 'vek index' for "
		                  "each of the indexes to see them there",
		                  carried.renamed.size()));
		return false;
	}
	// The re-index is vek index's own run, kill-safe as it is.
	g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
	// Both arguments are named variables because argv keeps only their pointers, which must hold
	// until g_spawn_sync returns.
	const std::string db_arg = "--db=" + dbs.front();
	const std::string maildir_arg = "--maildir=" + roots.front();
	// Running the same binary keeps the re-index on the code that is running now; if the link
	// cannot be read, "vek" is looked up on PATH instead.
	const char* argv[] = {self ? self : "vek", "index", "--quiet", db_arg.c_str(),
	                      maildir_arg.c_str(), nullptr};
	int status = 0;
	g_autoptr(GError) err = nullptr;
	// g_spawn_sync reports only whether the child was started and waited for, so its exit status
	// is checked apart. That check is given no error to fill: a child that fails yields the
	// message without a reason, a failed start yields one with it.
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

// values, each on a line of its own; a value that a line cannot hold (a
// control character in it) is left out.
int
write_values(const Reporter& report, const std::vector<std::string>& values)
{
	std::string out;
	for (const auto& value : values)
		if (utf8_is_clean(value))
			out.append(value).append("\n");
	std::fputs(report.charset().from_utf8(out).c_str(), stdout);
	// Output is buffered, so a full disk or a closed pipe may show only at the flush; without this
	// the exit status would claim success.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		return report.trouble("cannot write the values");
	// Tests the text and not values: when each value was left out, nothing was written and the
	// status is ExitNone as well.
	return out.empty() ? ExitNone : ExitOk;
}

// The values of the field of --list.
int
write_list(const Reporter& report, const Options& options)
{
	// The flag names need no index, and answer without one.
	if (!listed_from_index(options.list))
		return write_values(report, listed_values(Xapian::Database{}, options.list));
	// Only the reading runs inside with_reopens, which may repeat it when the index changes; the
	// writing comes after it, so no value is printed twice.
	IndexReader reader{options.search.dbs, options.search.timeout_ms};
	return write_values(report, reader.with_reopens([&](int) {
		return listed_values(reader.db(), options.list);
	}));
}

// --threads: the threads of the matches, or their number.
int
write_found_threads(const Reporter& report, const Options& options)
{
	const auto found = find_threads(report, options.search);
	// With --count find_threads leaves the window empty, so the number is printed here and
	// write_threads, which flushes for itself, is not called.
	const bool written = options.search.count ? std::printf("%zu\n", found.count) >= 0 &&
	                                                    std::fflush(stdout) == 0
	                                          : write_threads(stdout, options.format,
	                                                          report.charset(), found.window);
	if (!written || std::ferror(stdout))
		return report.trouble("cannot write the threads");
	// The count covers the threads before --offset and --limit: with 3 threads and --offset=5 no
	// line is written, yet the status is ExitOk.
	return found.count ? ExitOk : ExitNone;
}

int
run(const Reporter& report, const Options& options)
{
	if (!options.list.empty())
		return write_list(report, options);
	if (!options.sync_flags.empty())
		return sync_folder(report, options, options.sync_flags) ? ExitOk : ExitTrouble;
	// A flag left behind is said, and the search goes on.
	if (!options.output_folder.empty())
		sync_folder(report, options, options.output_folder);
	if (options.threads)
		return write_found_threads(report, options);
	// Comes after sync_folder, so that after a successful re-index the search finds the renamed
	// files under their new paths.
	const auto found = run_search(report, options.search);
	if (options.search.count) {
		std::printf("%u\n", found.count);
		if (std::fflush(stdout) != 0 || std::ferror(stdout))
			return report.trouble("cannot write the count");
		return found.count ? ExitOk : ExitNone;
	}
	if (!options.output_folder.empty()) {
		fill_results_folder(options.output_folder, found.paths);
		return found.paths.empty() ? ExitNone : ExitOk;
	}
	// Says which list of Found was filled, paths or hits; both the writing and the opening below
	// must read that one, as the other is empty.
	const bool paths = options.search.paths_only;
	if (paths ? !write_paths(stdout, options.format, found.paths)
	          : !write_hits(stdout, options.format, report.charset(), found.hits))
		return report.trouble("cannot write the matches");
	if (found.count == 0)
		return ExitNone;
	return options.open
	               ? open_first(report, paths ? found.paths.front() : found.hits.front().path)
	               : ExitOk;
}

// run, with a results folder's trouble said.
int
run_caught(const Reporter& report, const Options& options)
{
	// Only FolderError is caught here; other exceptions pass on to the guard of command_main,
	// which reports those of the index and the query.
	try {
		return run(report, options);
	} catch (const FolderError& err) {
		return report.trouble(err.what());
	}
}

} // namespace

// run_command deduces Options from the two function pointers and keeps one object for both, so
// what parse_options stores is what run_caught reads.
int
vek_find_main(int argc, char* argv[], const void* /* handoff */)
{
	return run_command("vek find", argc, argv, parse_options, run_caught);
}
