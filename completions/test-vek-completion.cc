// Tests of vek's bash completion, driven as bash drives it (COMP_WORDS,
// COMP_CWORD, COMP_LINE and COMP_POINT set, the function called, COMPREPLY
// read) over a small indexed Maildir: commands, options and their values,
// each kind of field value, paths with blanks, nothing after "--"; and the
// listings that it reads, vek find --list and vek address --limit.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-mail-dir.hh"
#include "test-programs.hh"
#include "test-support.hh"
#include "vek-utils.hh"

using namespace VekTest;

namespace {

std::string
message(const char* from, const char* to, const char* id, const char* date)
{
	return std::string{"From: "} + from + "\nTo: " + to + "\nSubject: s\nMessage-ID: <" + id +
	       ">\nDate: " + date + "\n\nText.\n";
}

// Folders "/", "/archive" and "/My Lists" (a blank in it); a sender whose
// address holds a command, as a hostile message may.
const MailDir&
mail()
{
	static const MailDir dir{
		"vek-completion",
		{
			{"cur/1:2,S",
	                 message("Alice Smith <alice@example.com>", "Bob <bob@example.org>", "1@x",
	                         "Mon, 1 Jan 2024 10:00:00 +0000")},
			{"archive/cur/2:2,S",
	                 message("Alan <alan@example.com>", "carol@example.net", "2@x",
	                         "Tue, 2 Jan 2024 10:00:00 +0000")},
			{"archive/new/.keep", ""},
			{"My Lists/cur/3:2,RS",
	                 message("<`touch${IFS}pwned`@evil.example>", "bob@example.org", "3@x",
	                         "Wed, 3 Jan 2024 10:00:00 +0000")},
			{"My Lists/new/.keep", ""},
		}};
	static const bool tagged = [] {
		const auto ran = run(
			{env("VEK"), "tag", "--db=" + dir.db(), "+work", "--", "from:alice"});
		g_assert_cmpint(ran.status, ==, 0);
		return true;
	}();
	(void)tagged;
	return dir;
}

// The scratch directory that the completion runs in, with a directory
// whose name holds a blank.
std::string
work_dir()
{
	static const std::string dir = [] {
		const auto path = mail().root() + "/../work";
		g_assert_cmpint(g_mkdir_with_parents((path + "/results dir").c_str(), 0700), ==, 0);
		return path;
	}();
	return dir;
}

// What the completion of vek offers for the line (up to the cursor) of
// words (as bash breaks it, the last one being completed), each a line;
// before them, "compopt ARGS" lines for what it asked of compopt.
std::string
completed(const std::string& line, const Argv& words)
{
	static const char script[] = R"(
source "$1" || exit 1
COMP_LINE=$2 COMP_POINT=${#2}
shift 2
# compopt only works while readline completes: record what is asked.
compopt() { printf 'compopt %s\n' "$*" >&3; }
registered=$(complete -p "$1") || exit 1
function=${registered#*-F }
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
"${function%% *}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 3>&1
printf '%s\n' "${COMPREPLY[@]}"
)";
	const auto completion = g_test_get_filename(G_TEST_DIST, "completions", "vek", nullptr);
	Argv argv{"bash",     "-c", "cd \"$0\" && bash -c \"$1\" \"$@\"", work_dir(), script,
	          completion, line};
	argv.insert(argv.end(), words.begin(), words.end());
	g_autofree char* vek_dir = g_path_get_dirname(env("VEK").c_str());
	const auto bash = run(argv, {std::string{"PATH="} + vek_dir + ":" + g_getenv("PATH"),
	                             "XDG_CACHE_HOME=" + mail().root() + "/../cache"});
	g_assert_true(bash.ok);
	std::string out;
	for (const auto& text : lines_of(bash.out))
		if (!text.empty())
			out += text + "\n";
	return out;
}

struct CompletionRow {
	const char* name;
	const char* line;  // up to the cursor; $DB for the fixture's index
	const char* words; // as bash breaks the line, separated by '|'
	const char* offered;
};

const CompletionRow completion_rows[] = {
	{"commands", "vek ", "vek|",
         "index\nfind\nshow\naddress\nconfig\ntag\ndump\nrestore\n--help\n--version\n"},
	{"option", "vek find --for", "vek|find|--for", "compopt -o nospace\n--format=\n"},
	{"option-choices", "vek find -f pa", "vek|find|-f|pa", "path\npath0\n"},
	{"option-after-equals",
         "vek address --output=", "vek|address|--output|=", "sender\nrecipients\nall\n"},
	{"option-in-one-word", "vek show --format=j", "vek|show|--format=j", "--format=json\n"},
	{"option-bool", "vek find --exclude f", "vek|find|--exclude|f", "false\n"},
	{"option-number", "vek find --limit ", "vek|find|--limit|", ""},
	{"field-name", "vek find (sub", "vek|find|(sub", "compopt -o nospace\n(subject:\n"},
	// Folders as the index holds them, quoted for the query and the shell
        // where a blank is in them.
	{"folders", "vek find --db=$DB maildir:", "vek|find|--db|=|$DB|maildir|:",
         "/\n/archive\n\\\"/my\\ lists\\\"\n"},
	{"folder-case", "vek find -d $DB folder:/My", "vek|find|-d|$DB|folder|:|/My",
         "\\\"/my\\ lists\\\"\n"},
	{"folder-one-word", "vek find -d $DB maildir:/a", "vek|find|-d|$DB|maildir:/a",
         "maildir:/archive\n"},
	{"flags", "vek find flag:re", "vek|find|flag|:|re", "replied\n"},
	{"tags", "vek find -d $DB tag:", "vek|find|-d|$DB|tag|:", "inbox\nreplied\nwork\n"},
	{"tags-negated", "vek find -d $DB -is:w", "vek|find|-d|$DB|-is|:|w", "work\n"},
	{"tag-signs", "vek tag -d $DB +w", "vek|tag|-d|$DB|+w", "+work\n"},
	{"senders", "vek find -d $DB from:al", "vek|find|-d|$DB|from|:|al",
         "alan@example.com\nalice@example.com\n"},
	// Most frequent first; a command in an address stays a word.
	{"recipients",
         "vek show -d $DB to:", "vek|show|-d|$DB|to|:", "bob@example.org\ncarol@example.net\n"},
	{"hostile-sender", "vek find -d $DB from:", "vek|find|-d|$DB|from|:",
         "\\`touch\\$\\{IFS\\}pwned\\`@evil.example\nalan@example.com\nalice@example.com\n"},
	// A blank between the field and the word: no value of the field.
	{"blank-after-colon", "vek find -d $DB from: al", "vek|find|-d|$DB|from|:|al", ""},
	{"other-index", "vek find -d /nonexistent tag:", "vek|find|-d|/nonexistent|tag|:", ""},
	{"path-with-blank", "vek find --output-folder=res", "vek|find|--output-folder|=|res",
         "compopt -o filenames\nresults dir\n"},
	{"after-double-dash", "vek find -- --for", "vek|find|--|--for", ""},
	{"query-after-double-dash", "vek tag -d $DB -- tag:w", "vek|tag|-d|$DB|--|tag|:|w",
         "work\n"},
	{"nothing-after-double-dash", "vek index -- --q", "vek|index|--|--q", ""},
	{"config-keys", "vek config get index.", "vek|config|get|index.",
         "index.exclude_folders\nindex.stem\n"},
};

std::string
with_db(std::string text)
{
	for (size_t at; (at = text.find("$DB")) != std::string::npos;)
		text.replace(at, 3, mail().db());
	return text;
}

void
test_completion(gconstpointer data)
{
	const auto& row = *static_cast<const CompletionRow*>(data);
	Argv words;
	for (const auto& word : Vek::split(row.words, "|"))
		words.push_back(with_db(word));
	const auto offered = completed(with_db(row.line), words);
	g_assert_cmpstr(offered.c_str(), ==, row.offered);
	// Nothing that the index holds ran as a command.
	g_assert_false(g_file_test((work_dir() + "/pwned").c_str(), G_FILE_TEST_EXISTS));
}

struct ListRow {
	const char* name;
	Argv args; // after "vek", before --db
	const char* out;
	const char* err;
	int status;
};

const ListRow list_rows[] = {
	{"folders", {"find", "--list=maildir"}, "/\n/archive\n/my lists\n", "", 0},
	{"tags", {"find", "--list=IS"}, "inbox\nreplied\nwork\n", "", 0},
	{"flags",
         {"find", "--list=flag"},
         "attach\ndraft\nflagged\nnew\npassed\nreplied\nseen\ntrashed\nunread\n",
         "",
         0},
	{"no-field",
         {"find", "--list=subject"},
         "",
         "vek find: --list takes maildir (or folder), tag (or is) or flag, not 'subject'\n",
         2},
	{"with-query",
         {"find", "--list=tag", "from:alice"},
         "",
         "vek find: --list takes no query, no --output-folder and no --sync-flags; see 'vek find "
         "--help'\n",
         2},
	// The newest message alone: Wednesday's, which names no one.
	{"address-limit",
         {"address", "--limit=1", "--format=mutt", "*"},
         "vek address: 2 addresses\n`touch${IFS}pwned`@evil.example\t\nbob@example.org\t\n",
         "",
         0},
};

void
test_list(gconstpointer data)
{
	const auto& row = *static_cast<const ListRow*>(data);
	Argv argv{env("VEK"), row.args.front(), "--db=" + mail().db()};
	argv.insert(argv.end(), row.args.begin() + 1, row.args.end());
	const auto ran = run(argv);
	g_assert_cmpstr(ran.out.c_str(), ==, row.out);
	g_assert_cmpstr(ran.err.c_str(), ==, row.err);
	g_assert_cmpint(ran.status, ==, row.status);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/completion/vek", completion_rows, test_completion);
	Vek::add_rows("/completion/list", list_rows, test_list);
	return g_test_run();
}
