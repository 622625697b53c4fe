// The search that vek find, vek show and vek address share: the options
// that name the index and say how a query reads, the query run with its
// warnings and notes, and a run's errors reported as one message each.
#ifndef VEK_FIND_SEARCH_HH__
#define VEK_FIND_SEARCH_HH__

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <xapian.h>

#include "vek-cli-report.hh"
#include "vek-compile.hh"
#include "vek-config.hh"
#include "vek-database.hh"
#include "vek-find-output.hh"
#include "vek-threads.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

namespace VekFind {

enum struct Sort { Date, Relevance };

// What to search and how.
struct SearchRequest {
	Sort sort{Sort::Date};
	bool reverse{};
	Xapian::doccount limit{}; // 0: all
	Xapian::doccount offset{};
	bool count{};       // the number of matches alone
	bool paths_only{};  // of each match its path alone
	bool exclude{true}; // leave out the messages of excluded tags
	bool plain{};       // no fast path (vek-find-fast.hh): the answer they are held to
	bool entire_thread{}; // every message of the threads of the matches
	bool thread_ids{};    // each hit's thread id (Hit::thread)
	// One answer per file rather than per message (the files of a message
	// share its key, SlotMessage).
	bool files{};
	// Of each message its N-th file (from 1, in message_files' order), a
	// message of fewer files left out; 0: the file that matched.
	Xapian::doccount duplicate{};
	bool list_files{}; // each hit's files filled in (Hit::files)
	std::vector<std::string> dbs;
	unsigned timeout_ms{Vek::Search::RemoteTimeoutMs};
	std::string stem; // "" for the index's; NoStems: words as typed
	size_t max_terms{Vek::Search::DefaultQueryBudget}; // SIZE_MAX: no bound
	std::string query;
	Vek::Search::Config config;
};

// The options that every searching command takes (--exclude, --db,
// --timeout, --stem, --max-terms and the query's words), as GLib's parser
// leaves them, owned here.
class SearchOptionText {
public:
	SearchOptionText() = default;
	SearchOptionText(const SearchOptionText&) = delete;
	SearchOptionText& operator=(const SearchOptionText&) = delete;
	~SearchOptionText();

	// Appends their entries to entries.
	void add_entries(std::vector<GOptionEntry>& entries);
	// Reads them into search, the configuration too; false after a message,
	// which no query is unless need_query is false.
	bool read(const VekCli::Reporter& report, SearchRequest& search,
	          bool need_query = true) const;
	bool has_query() const { return words_ != nullptr; }

private:
	char* exclude_ = nullptr;
	char* timeout_ = nullptr;
	char* stem_ = nullptr;
	char* max_terms_ = nullptr;
	char** dbs_ = nullptr;
	char** words_ = nullptr;
};

// Parses argv with entries, the command's own options, and the shared
// ones after them, under summary: false after a message; answer holds the
// text that --help or --version asks for, if they do.
bool parse_command_line(const VekCli::Reporter& report, const char* summary,
                        std::vector<GOptionEntry> entries, SearchOptionText& shared, int argc,
                        char* argv[], std::string& answer);

// A searching command's main: the locale set as the options, the query and
// the output want it, the options parsed (false after a message; answer
// set for --help and --version), then the run, guarded.
int command_main(const char* program,
                 const std::function<bool(const VekCli::Reporter&, std::string& answer)>& parse,
                 const std::function<int(const VekCli::Reporter&)>& run);

// command_main for a command whose options (with the text of --help or
// --version in answer) parse reads and run runs.
template <typename Options>
int
run_command(const char* program, int argc, char* argv[],
            bool (*parse)(int, char**, const VekCli::Reporter&, Options&),
            int (*run)(const VekCli::Reporter&, const Options&))
{
	Options options;
	return command_main(
		program,
		[&](const VekCli::Reporter& report, std::string& answer) {
			const bool ok = parse(argc, argv, report, options);
			answer = options.answer;
			return ok;
		},
		[&](const VekCli::Reporter& report) { return run(report, options); });
}

// value from text, a number from 0 to max, for --option; false after a
// message.
bool parse_count(const VekCli::Reporter& report, const char* text, const char* option, guint64 max,
                 guint64& value);

template <typename T> struct Choice {
	const char* name;
	T value;
};

// The value that text names among choices, for the option --option.
template <typename T, size_t N>
bool
parse_choice(const VekCli::Reporter& report, const char* text, const char* option,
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
	return report.fail(Vek::format("--%s is %s, not '%s'", option, names.c_str(), text));
}

// The files of the message whose key is key (message_key), as absolute
// paths, ordered by the path below their root (then by the whole path):
// every file of it that the index holds, matched or not.
std::vector<std::string> message_files(const Vek::Search::IndexReader& reader,
                                       const std::string& key);

// Makes hit the answer that request asks of its message: with --duplicate
// its N-th file as its path, false when it has fewer (it is left out);
// hit.files filled in when request wants them or --duplicate needs them.
// hit.path and hit.key are those of the file that matched.
bool choose_message_file(const Vek::Search::IndexReader& reader, const SearchRequest& request,
                         Hit& hit);

// How threads are walked over reader's index: locally where its shards
// are read locally (vek-threads.hh).
Vek::Search::ThreadWalk thread_walk(const Vek::Search::IndexReader& reader);

// What a search found: the hits, or their number alone.
struct Found {
	std::vector<Hit> hits;
	// Of each match its path alone, instead of hits, when the request asks
	// for paths (paths_only): a hit is a record, and making a long list of
	// them cost more than finding it.
	std::vector<std::string> paths;
	Xapian::doccount count{};
};

// The query of request as every searching command reads it over reader's
// index: parsed, saved searches expanded, refused forms refused (QueryError),
// within its budget, stemmed as the index is, without the excluded tags'
// messages if asked; its warnings and notes go to standard error if show.
Xapian::Query compiled_query(const VekCli::Reporter& report, const Vek::Search::IndexReader& reader,
                             const SearchRequest& request, bool show);

// The search over its index, run again when the index changed meanwhile;
// the query's warnings and notes go to standard error. Throws what
// run_guarded reports.
Found run_search(const VekCli::Reporter& report, const SearchRequest& request);

// Appends to `to` the absolute path of the file of document docid of
// reader's index, path below its Maildir as its record holds it.
void append_path(std::string& to, const Vek::Search::IndexReader& reader, Xapian::docid docid,
                 const std::string& path);

// The search over reader's index once, the warnings and notes shown if
// show; the hits' document ids hold while reader is open as it is.
Found search_in(const VekCli::Reporter& report, const Vek::Search::IndexReader& reader,
                const SearchRequest& request, bool show);

// body(), with the errors of an index that cannot be opened, a query
// refused or too large, memory and Xapian said and ExitTrouble returned.
int run_guarded(const VekCli::Reporter& report, const std::function<int()>& body);

} // namespace VekFind

#endif /* VEK_FIND_SEARCH_HH__ */
