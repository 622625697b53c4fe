// vek tag, vek dump and vek restore: the commands that write and keep the
// tags of indexed messages. vek tag changes the tags of a query's matches,
// dump writes every message's tags as text, restore reads them back.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "vek-cli-carets.hh"
#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-report.hh"
#include "vek-cli-stop.hh"
#include "vek-commands.hh"
#include "vek-config.hh"
#include "vek-database.hh"
#include "vek-find-search.hh"
#include "vek-indexer.hh"
#include "vek-paths.hh"
#include "vek-tagging.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekCli;

namespace {

// For tests of a run killed at a given moment: "N" makes the process kill
// itself with SIGKILL once N messages have been changed.
constexpr const char* KillAfterVariable = "VEK_TAG_TEST_KILL_AFTER";

TagCallbacks
callbacks_for(const Reporter& report)
{
	TagCallbacks callbacks;
	callbacks.warning = [&report](const std::string& path, const std::string& why) {
		report.say(path + ": " + why);
	};
	const char* kill_after = g_getenv(KillAfterVariable);
	if (kill_after) {
		const auto after = std::strtoull(kill_after, nullptr, 10);
		callbacks.changed = [after](size_t changed) {
			if (changed >= after)
				kill(getpid(), SIGKILL);
		};
	}
	return callbacks;
}

// The options every command here takes; GLib's parser owns their text.
struct Common {
	Common() = default;
	Common(const Common&) = delete;
	Common& operator=(const Common&) = delete;
	~Common()
	{
		g_free(db);
		g_free(file);
		g_free(batch);
		g_strfreev(words);
	}
	char* db = nullptr;
	char* file = nullptr;
	char* batch = nullptr;
	char** words = nullptr;
	Asked asked;
};

// Parses argv with entries (and --db); false after a message. answer is
// the text of --help or --version when asked for.
bool
parse(int argc, char* argv[], const Reporter& report, const char* name, const char* params,
      const char* summary, std::vector<GOptionEntry> entries, Common& common,
      std::string& answer)
{
	entries.insert(entries.begin(),
	               {"db", 'd', 0, G_OPTION_ARG_FILENAME, &common.db,
	                "The index (default: database.path of the configuration, else "
	                "$XDG_CACHE_HOME/vek, else ~/.cache/vek)",
	                "DIR"});
	entries.push_back({G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &common.words,
	                   nullptr, nullptr});
	entries.push_back({});
	g_set_prgname(name);
	g_autoptr(GOptionContext) context = g_option_context_new(params);
	g_option_context_set_summary(context, summary);
	g_option_context_add_main_entries(context, entries.data(), nullptr);
	take_over_help(context, common.asked);
	g_autoptr(GError) err = nullptr;
	if (!g_option_context_parse(context, &argc, &argv, &err))
		return report.fail(std::string{err->message} + "; see '" + name + " --help'");
	if (common.asked.help || common.asked.version)
		answer = common.asked.help ? help_of(context) : version_line("vek");
	return true;
}

std::string
db_of(const Common& common)
{
	return common.db ? std::string{common.db} : configured_database_dir();
}

// The query as vek find reads it, over the opened index; a tag names its
// messages whatever their tags, the excluded ones too.
Xapian::Query
query_of(const Reporter& report, const IndexReader& reader, const std::string& text)
{
	VekFind::SearchRequest request;
	request.query = text;
	request.exclude = false;
	request.config = Config::read();
	return VekFind::compiled_query(report, reader, request, true);
}

// The errors of the commands, each a line; ExitTrouble.
int
failed(const Reporter& report, const std::exception& err)
{
	if (const auto* open = dynamic_cast<const OpenError*>(&err);
	    open && open->kind == OpenError::Kind::NoIndex)
		return report.trouble(std::string{err.what()} + "; run 'vek index' to make one");
	return report.trouble(err.what());
}

// Where the tag changes begin: the first argument that is no option of vek
// tag's own ("-inbox" is a tag, not an option that GLib does not know).
int
first_change(int argc, char* argv[])
{
	static constexpr const char* own[] = {"-d",     "--db",      "--batch", "-h",
	                                      "--help", "--version", "-?"};
	for (int i = 1; i < argc; ++i) {
		const std::string_view arg{argv[i]};
		if (arg == "--" || arg.empty() || (arg.front() != '-'))
			return i;
		if (arg.rfind("--db=", 0) == 0 || arg.rfind("--batch=", 0) == 0 ||
		    (arg.size() > 2 && arg.rfind("-d", 0) == 0))
			continue;
		if (std::find(std::begin(own), std::end(own), arg) == std::end(own))
			return i;
		if (arg == "-d" || arg == "--db" || arg == "--batch")
			++i;
	}
	return argc;
}

// The messages a commit: --batch, else DefaultTagBatch; 0 after a message.
size_t
batch_of(const Reporter& report, const Common& common)
{
	guint64 batch = DefaultTagBatch;
	if (common.batch &&
	    !g_ascii_string_to_unsigned(common.batch, 10, 1, G_MAXUINT32, &batch, nullptr)) {
		report.say(std::string{"--batch takes a number from 1 to 4294967295, not '"} +
		           common.batch + "'");
		return 0;
	}
	return static_cast<size_t>(batch);
}

int
run_tag(const Reporter& report, const std::string& db, const std::vector<std::string>& words,
        size_t batch)
{
	std::vector<std::string> add, remove;
	std::string text;
	bool in_query = false;
	for (const auto& arg : words) {
		if (!in_query && arg == "--") {
			in_query = true;
			continue;
		}
		if (!in_query && (arg.front() == '+' || arg.front() == '-')) {
			std::string why;
			const std::string tag = tag_name(arg.substr(1), why);
			if (tag.empty())
				return report.trouble("'" + arg + "' names no tag: " + why);
			(arg.front() == '+' ? add : remove).push_back(tag);
			continue;
		}
		in_query = true;
		text += (text.empty() ? "" : " ") + arg;
	}
	if (add.empty() && remove.empty())
		return report.trouble("no +TAG or -TAG given; see 'vek tag --help'");
	if (text.empty())
		return report.trouble("no query given; 'vek tag +TAG -- \"*\"' tags every message");
	const TagRules rules = tag_rules();
	Xapian::Query query;
	{
		const IndexReader reader{{db}};
		query = query_of(report, reader, text);
	}
	catch_stop_signals();
	const auto run = tag_messages(db, query, add, remove, rules, callbacks_for(report),
	                              stop_requested, batch);
	if (run.interrupted)
		return exit_for_signal(stop_signal);
	return run.matched ? ExitOk : ExitNone;
}

// Writes text to path through a temporary file renamed over it, so that a
// kill or a full disk leaves the old file or the whole new one.
bool
write_atomically(const std::string& path, const std::string& text, std::string& why)
{
	g_autoptr(GError) err = nullptr;
	if (g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &err))
		return true;
	why = err->message;
	return false;
}

// The frame of each command: the locale, the options, --help and --version,
// and the errors; run(report) does the rest.
template <typename Run>
int
command_main(int argc, char* argv[], const char* name, const char* params, const char* summary,
             Common& common, std::vector<GOptionEntry> entries, Run&& run)
{
	setlocale(LC_CTYPE, "");
	const Reporter report{name};
	std::string answer;
	const bool ok = parse(argc, argv, report, name, params, summary, std::move(entries), common,
	                      answer);
	setlocale(LC_ALL, "C");
	if (!ok)
		return ExitTrouble;
	if (!answer.empty())
		return write_answer(report, answer);
	try {
		return run(report);
	} catch (const std::exception& err) {
		return failed(report, err);
	} catch (const Xapian::Error& err) {
		return report.trouble(err.get_description());
	}
}

GOptionEntry
batch_entry(Common& common)
{
	return {"batch",
	        0,
	        0,
	        G_OPTION_ARG_STRING,
	        &common.batch,
	        "Messages a commit (default 5000): a stopped run loses at most one batch",
	        "N"};
}

} // namespace

int
vek_tag_main(int argc, char* argv[], const void* /* handoff */)
{
	const int changes = first_change(argc, argv);
	const std::vector<std::string> words(argv + changes, argv + argc);
	Common common;
	return command_main(
		changes, argv, "vek tag", "+TAG|-TAG... [--] QUERY...",
		"Adds the tags +TAG to the messages that the query finds and takes the tags\n"
		"-TAG off them; the query is vek find's, excluded tags included. With\n"
		"maildir.synchronize_flags (the default) the tags draft, flagged, passed,\n"
		"replied, trashed and unread rename the files to follow them. Exit status:\n"
		"0 when the query found messages, 1 when it found none, 2 for errors,\n"
		"128 + the signal's number when stopped by one; a stopped run keeps every\n"
		"message's tags as before or as after.\n"
		"\n"
		"Examples:\n"
		"  vek tag +work -inbox -- from:boss@example.com\n"
		"  vek tag -unread -- tag:lists and date:..last month",
		common, {batch_entry(common)}, [&](const Reporter& report) {
			if (common.words)
				return report.trouble(std::string{"'"} + common.words[0] +
			                              "' is no +TAG or -TAG; see 'vek tag --help'");
			const size_t batch = batch_of(report, common);
			return batch ? run_tag(report, db_of(common), words, batch)
		                     : int{ExitTrouble};
		});
}

int
vek_dump_main(int argc, char* argv[], const void* /* handoff */)
{
	Common common;
	return command_main(
		argc, argv, "vek dump", "",
		"Writes the tags of every indexed message to standard output, one line a\n"
		"message: \"+TAG +TAG -- id:MESSAGE-ID\", sorted by Message-ID; vek\n"
		"restore reads it back.",
		common,
		{{"output", 'o', 0, G_OPTION_ARG_FILENAME, &common.file,
	          "Write to FILE instead, which is replaced whole or not at all", "FILE"}},
		[&](const Reporter& report) {
			if (common.words)
				return report.trouble("takes no arguments; see 'vek dump --help'");
			const IndexReader reader{{db_of(common)}};
			std::ostringstream text;
			dump_tags(reader.db(), text);
			std::string why;
			if (common.file)
				return write_atomically(common.file, text.str(), why)
			                       ? int{ExitOk}
			                       : report.trouble(why);
			std::cout << text.str();
			std::cout.flush();
			return std::cout ? int{ExitOk}
		                         : report.trouble("cannot write standard output");
		});
}

int
vek_restore_main(int argc, char* argv[], const void* /* handoff */)
{
	Common common;
	return command_main(
		argc, argv, "vek restore", "",
		"Reads the tags that vek dump wrote from standard input and gives each\n"
		"message named there exactly those tags; the others keep theirs. A line\n"
		"that cannot be read changes nothing and is an error that names it.",
		common,
		{{"input", 'i', 0, G_OPTION_ARG_FILENAME, &common.file,
	          "Read FILE instead of standard input", "FILE"},
	         batch_entry(common)},
		[&](const Reporter& report) {
			if (common.words)
				return report.trouble(
					"takes no arguments; see 'vek restore --help'");
			const size_t batch = batch_of(report, common);
			if (!batch)
				return int{ExitTrouble};
			const std::string db = db_of(common);
			{
				// No index: the error of readers, before anything is read.
				const IndexReader reader{{db}};
			}
			const TagRules rules = tag_rules();
			catch_stop_signals();
			TagRun run;
			if (common.file) {
				std::ifstream in{common.file};
				if (!in)
					return report.trouble(std::string{common.file} +
				                              ": cannot be read");
				run = restore_tags(db, in, common.file, rules,
			                           callbacks_for(report), stop_requested, batch);
			} else {
				run = restore_tags(db, std::cin, "standard input", rules,
			                           callbacks_for(report), stop_requested, batch);
			}
			return run.interrupted ? exit_for_signal(stop_signal) : int{ExitOk};
		});
}
