// vek index: brings the index of a Maildir up to date, with a progress line
// on a terminal and a summary line at the end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-progress.hh"
#include "vek-cli-report.hh"
#include "vek-cli-stop.hh"
#include "vek-commands.hh"
#include "vek-config.hh"
#include "vek-index-hooks.hh"
#include "vek-index-request.hh"
#include "vek-index-summary.hh"
#include "vek-index-watch.hh"
#include "vek-indexer.hh"
#include "vek-maildir.hh"
#include "vek-message.hh"
#include "vek-util.h"
#include "vek-words.hh"

using namespace Vek::Search;
using namespace VekCli;
using namespace VekTool;

namespace {

// Seconds between two updates of the progress line: often enough to look
// alive, seldom enough to cost nothing.
constexpr double ProgressInterval = 0.2;

// For tests of a run stopped at a given moment: "N" makes the process kill
// itself with SIGKILL once N messages have been read, "N:TERM" and "N:INT"
// send it that signal instead; "merge", "merge:TERM" and "merge:INT" do so
// as the merge of the parts, or a compaction, begins.
constexpr const char* KillAfterVariable = "VEK_INDEX_TEST_KILL_AFTER";
constexpr const char* MergeKill = "merge";

// The help of the options, laid out by GLib; the options themselves are
// read by read_index_request, as the launcher reads them.
std::string
help_text()
{
	// Only shown, never parsed into.
	gchar* path = nullptr;
	gboolean flag = FALSE;
	gint number = 0;
	const GOptionEntry entries[] = {
		{"maildir", 'm', 0, G_OPTION_ARG_FILENAME, &path,
	         "The Maildir (default: $MAILDIR, else database.maildir of the configuration, "
	         "else ~/Maildir)",
	         "DIR"},
		{"db", 'd', 0, G_OPTION_ARG_FILENAME, &path,
	         "The database (default: database.path of the configuration, else "
	         "$XDG_CACHE_HOME/vek, else ~/.cache/vek)",
	         "DIR"},
		{"quiet", 'q', 0, G_OPTION_ARG_NONE, &flag,
	         "No progress line and no summary; warnings only", nullptr},
		{"jobs", 'j', 0, G_OPTION_ARG_INT, &number,
	         "Threads that read mail (default or 0: one per core, at most 16)", "N"},
		{"batch", 0, 0, G_OPTION_ARG_INT, &number,
	         "Messages per commit (default or 0: 2000)", "N"},
		{"watch", 0, 0, G_OPTION_ARG_NONE, &flag,
	         "Index, then again within a second of each change, until stopped", nullptr},
		{"hooks", 0, 0, G_OPTION_ARG_NONE, &flag,
	         "Run the hooks even when the Maildir is unchanged", nullptr},
		{"stem", 0, 0, G_OPTION_ARG_STRING, &path,
	         "The language of the stems of a new index (default: english), or none; "
	         "an index keeps its own",
	         "LANG"},
		{"rebuild", 0, 0, G_OPTION_ARG_NONE, &flag,
	         "Make the index anew (also one of an older vek), keeping its tags", nullptr},
		{"compact", 0, 0, G_OPTION_ARG_NONE, &flag,
	         "Compact the database after the run, also when it has little room to give back",
	         nullptr},
		{},
	};
	g_set_prgname("vek index");
	GOptionContext* context = g_option_context_new(nullptr);
	g_option_context_set_summary(
		context,
		"Indexes the mail of a Maildir (every folder below it with cur/ and new/):\n"
		"new and changed files are read, moved and renamed ones updated, removed\n"
		"ones dropped; a directory whose times and entries have not changed since\n"
		"the last run is not read again. Nothing in the Maildir is written.");
	g_option_context_set_description(
		context,
		"A run that reads more than a batch (and a quarter of the index) has up\n"
		"to four threads write parts of the database, merged into one at its end.\n"
		"A run that leaves the database more than a fifth larger than it needs to\n"
		"be, with at least one message in 200 deleted or changed since it was\n"
		"last compacted, compacts it, in a copy that takes its place; vek find\n"
		"reads on meanwhile.\n"
		"A run that is stopped keeps every batch that it committed; the next run\n"
		"goes on from there.\n\n"
		"The configuration file ($XDG_CONFIG_HOME/vek/config, else\n"
		"~/.config/vek/config) may name the Maildir, the database and folders to\n"
		"leave out (index.exclude_folders); see vek-config(1). The hooks\n"
		"hooks/pre-index and hooks/post-index beside it run before and after the\n"
		"run when they are executable files.\n\n"
		"Exit status: 0 when the index is up to date (files that hold no message\n"
		"are skipped with a warning), 2 for bad options, a Maildir without folders\n"
		"or a database that cannot be written, a failing hook's own status,\n"
		"128 + the signal's number when stopped by a signal.");
	g_option_context_add_main_entries(context, entries, nullptr);
	Asked asked;
	take_over_help(context, asked);
	std::string help = help_of(context);
	g_option_context_free(context);
	return help;
}

// The module expands a path as a shell would.
Expanded
shell_expand(const char* given, std::string& path)
{
	g_autofree char* expanded = vek_util_dir_expand(given);
	if (!expanded)
		return Expanded::Unusable;
	path = expanded;
	return Expanded::Yes;
}

// The progress line, rewritten in place on a terminal.
class Progress {
public:
	explicit Progress(bool shown) : shown_{shown} {}

	void update(const IndexProgress& progress)
	{
		const double now = g_timer_elapsed(timer_, nullptr);
		if (!shown_ || (now - last_ < ProgressInterval && progress.done != progress.total))
			return;
		last_ = now;
		line_.draw("vek index: " +
		           (progress.compacting ? std::string{"compacting the database"}
		            : progress.merging  ? std::to_string(progress.done) +
		                                         " messages read; merging the parts"
		                               : progress_text(progress.done, progress.total, now,
		                                               "messages")));
	}
	// Clears the line, so that a warning or the summary starts clean.
	void clear() { line_.clear(); }
	double elapsed() const { return g_timer_elapsed(timer_, nullptr); }
	~Progress() { g_timer_destroy(timer_); }
	Progress(const Progress&) = delete;

private:
	bool shown_;
	ProgressLine line_{stderr, terminal_is_dumb()};
	double last_{-ProgressInterval};
	GTimer* timer_{g_timer_new()};
};

struct TestKill {
	size_t after{}; // 0: never
	bool at_merge{};
	int signo{SIGKILL};
};

TestKill
test_kill()
{
	TestKill kill;
	const char* value = g_getenv(KillAfterVariable);
	if (!value)
		return kill;
	char* end = nullptr;
	if (g_str_has_prefix(value, MergeKill)) {
		kill.at_merge = true;
		end = const_cast<char*>(value) + std::strlen(MergeKill);
	} else {
		kill.after = std::strtoull(value, &end, 10);
	}
	if (g_strcmp0(end, ":TERM") == 0)
		kill.signo = SIGTERM;
	else if (g_strcmp0(end, ":INT") == 0)
		kill.signo = SIGINT;
	return kill;
}

// What every run of the command shares: the places, the configuration,
// the hooks.
struct Setting {
	const IndexRequest& request;
	const IndexHandoff* handoff;
	std::string maildir;
	std::string db;
	std::vector<std::string> exclude_folders;
	std::string hooks_dir;
	HookRun hook;
	bool compact{};
};

// A hook run that failed: said, and its status the command's.
int
hook_failed(const Reporter& report, const HookResult& result, const char* what)
{
	report.say(shown_name(result.problem) + what);
	return result.status ? result.status : ExitTrouble;
}

// One run: the pre-index hook, the indexing, the post-index hook.
int
index_once(const Reporter& report, Setting& setting, bool& index_failed)
{
	const IndexRequest& request = setting.request;
	const std::string& maildir = setting.maildir;
	const std::string& db = setting.db;
	index_failed = false;
	setting.hook.added.clear();
	if (const auto pre = run_hook(setting.hooks_dir, "pre-index", setting.hook);
	    !pre.problem.empty())
		return hook_failed(report, pre, "; nothing was indexed");

	Progress line{!request.quiet && isatty(STDERR_FILENO)};
	const TestKill die = test_kill();
	IndexCallbacks callbacks;
	callbacks.progress = [&](const IndexProgress& progress) {
		// A signal during the merge ends the run at once: the merge is
		// written beside the index and takes its place in one rename.
		if (progress.merging || progress.compacting) {
			signal(SIGINT, SIG_DFL);
			signal(SIGTERM, SIG_DFL);
			if (die.at_merge)
				kill(getpid(), die.signo);
		} else if (die.after && progress.done == die.after) {
			kill(getpid(), die.signo);
		}
		line.update(progress);
	};
	callbacks.warning = [&](const std::string& path, const std::string& why) {
		line.clear();
		report.say(shown_name(maildir + "/" + path) + ": " + shown_name(why));
	};
	IndexOptions options{maildir, db, static_cast<unsigned>(request.jobs),
	                     static_cast<size_t>(request.batch)};
	options.exclude_folders = setting.exclude_folders;
	if (request.stem) {
		if (!is_stem_language(request.stem))
			return report.trouble(
				shown_name(std::string{"--stem is none or a language that "
			                               "Xapian stems, not '"} +
			                   request.stem + "'"));
		options.stem = request.stem;
	}
	options.rebuild = request.rebuild;
	// Asked once: a watch compacts by itself after its first run.
	options.compact = std::exchange(setting.compact, false);
	// The launcher's scan, when it was of these places; once.
	const IndexHandoff* handoff = std::exchange(setting.handoff, nullptr);
	if (handoff && handoff->maildir == maildir && handoff->db == db) {
		options.scan = &handoff->scan;
		options.scanned_against = &handoff->known;
	}
	IndexStats stats;
	try {
		stats = index_maildir(options, callbacks, stop_requested);
	} catch (const IndexError& e) {
		line.clear();
		index_failed = true;
		return report.trouble(shown_name(e.what()));
	}
	line.clear();
	if (!request.quiet)
		VekTool::print_index_summary(stats, line.elapsed());
	if (stats.interrupted)
		return exit_for_signal(stop_signal);
	setting.hook.added = std::to_string(stats.added);
	if (const auto post = run_hook(setting.hooks_dir, "post-index", setting.hook);
	    !post.problem.empty())
		return hook_failed(report, post, "");
	return ExitOk;
}

int
run(const Reporter& report, const IndexRequest& given, const IndexHandoff* handoff)
{
	Config config;
	try {
		config = Config::read();
	} catch (const ConfigError& e) {
		return report.trouble(shown_name(e.what()));
	}
	IndexRequest request = given;
	const std::string configured_maildir = config.maildir();
	const std::string configured_db = config.database();
	if (!configured_maildir.empty())
		request.configured_maildir = configured_maildir.c_str();
	if (!configured_db.empty())
		request.configured_db = configured_db.c_str();
	const std::string configured_stem = config.stem();
	if (!request.stem && !configured_stem.empty())
		request.stem = configured_stem.c_str();
	const IndexPlaces places = find_index_places(request, shell_expand);
	if (!places.problem.empty())
		return report.trouble(shown_name(places.problem));
	Setting setting{request,
	                handoff,
	                places.maildir,
	                places.db,
	                config.exclude_folders(),
	                config_dir() + "/hooks",
	                HookRun{places.maildir, places.db, config.path(),
	                        new_mail_query(config.new_tags()), ""},
	                request.compact};
	bool index_failed = false;
	if (!request.watch)
		return index_once(report, setting, index_failed);
	MaildirWatch watch{setting.maildir, setting.exclude_folders,
	                   [&](const std::string& problem) { report.say(shown_name(problem)); }};
	for (;;) {
		const int status = index_once(report, setting, index_failed);
		// Stopped by a signal, whether in a run or between two.
		if (stop_requested)
			return exit_for_signal(stop_signal);
		// A hook that fails ends the watch; an index that could not be
		// written (locked by another writer) is tried again.
		if (status != ExitOk && !index_failed)
			return status;
		if (!watch.wait(stop_requested, index_failed))
			break;
	}
	if (stop_requested)
		return exit_for_signal(stop_signal);
	return report.trouble(shown_name(setting.maildir) + ": can no longer be watched");
}

} // namespace

int
vek_index_main(int argc, char* argv[], const void* handoff)
{
	// The locale's character set for the messages only; they stay English,
	// so that no line mixes two languages.
	setlocale(LC_CTYPE, "");
	const Reporter report{"vek index"};
	IndexRequest request;
	const std::string problem = read_index_request(argc, argv, request);
	const std::string help = !problem.empty()  ? ""
	                         : request.help    ? help_text()
	                         : request.version ? version_line("vek")
	                                           : "";
	setlocale(LC_ALL, "C");
	if (!problem.empty())
		return report.trouble(shown_name(problem + "; see 'vek index --help'"));
	if (!help.empty())
		return write_answer(report, help);
	catch_stop_signals();
	message_library_init();
	const int status = run(report, request, static_cast<const IndexHandoff*>(handoff));
	if (stop_requested) {
		// A reader may still be busy with a message, which nothing may
		// shut down under it; what the run did is committed.
		std::fflush(stdout);
		std::fflush(stderr);
		_exit(status);
	}
	message_library_shutdown();
	return status;
}
