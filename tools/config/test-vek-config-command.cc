// Tests of vek config from outside: get, set and list over a file of the
// test's own (XDG_CONFIG_HOME in a scratch directory), comments kept,
// errors naming the file and line.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

using namespace VekTest;

namespace {

// Runs the real vek program against configuration files in scratch directories and checks what a
// user would see. The table covers one vek config call a row: test_command writes the row's file,
// runs the command, then compares status, output and the file left behind. test_set_then_used
// instead goes through a chain of runs that share one configuration, where each step needs what
// the earlier ones wrote, and ends by breaking that file.
constexpr int ExitNone = 1;
// Both repeat the values of vek-cli-exit.hh by hand, so a change of the statuses there shows here
// as failing rows.
constexpr int ExitTrouble = 2;

struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-vek-config-command-XXXXXX"} {}
};

struct CommandRow {
	const char* name;
	const char* file; // the configuration before; nullptr: none
	Argv args;        // after "vek config"
	int status;
	// Compared whole, line ends included, unlike err.
	const char* out;
	// Only a part, since messages about a file carry the scratch directory's path, which differs
	// from run to run.
	const char* err;   // a part of the error output; "" for none
	// When file is nullptr as well, no file may exist after the run.
	const char* after; // the file after; nullptr: as before
};

// There is no blank line before [new] here, while the rows where set succeeds expect one. A file
// that was rewritten can thus be told from one left alone, even if no value changed.
const char* const Commented = "# my mail\n[new]\n# what new mail gets\ntags=new;inbox\n";

// One value is stored as typed ("deleted;spam"), while several are joined with a semicolon after
// each ("a;b c;"). A set without values drops the key's line but leaves the comment above it. The
// list row expects a fixed order with defaults filled in, not the order of the file.
const CommandRow command_rows[] = {
	{"get-default", nullptr, {"get", "new.tags"}, 0, "inbox\nunread\n", "", nullptr},
	{"get-list", Commented, {"get", "new.tags"}, 0, "new\ninbox\n", "", nullptr},
	{"get-bool-default",
         nullptr,
         {"get", "maildir.synchronize_flags"},
         0,
         "true\n",
         "",
         nullptr},
	{"get-unset-path", nullptr, {"get", "database.path"}, ExitNone, "", "", nullptr},
	{"get-query",
         "[query]\ninbox=tag:inbox and not tag:archived\n",
         {"get", "query.inbox"},
         0,
         "tag:inbox and not tag:archived\n",
         "",
         nullptr},
	{"get-missing-query", nullptr, {"get", "query.none"}, ExitNone, "", "", nullptr},
	{"get-no-section",
         nullptr,
         {"get", "tags"},
         ExitTrouble,
         "",
         "'tags' is no key name",
         nullptr},
	{"set-keeps-comments",
         Commented,
         {"set", "search.exclude_tags", "deleted;spam"},
         0,
         "",
         "",
         "# my mail\n\n[new]\n# what new mail gets\ntags=new;inbox\n\n[search]\n"
         "exclude_tags=deleted;spam\n"},
	{"set-several",
         Commented,
         {"set", "new.tags", "a", "b c"},
         0,
         "",
         "",
         "# my mail\n\n[new]\n# what new mail gets\ntags=a;b c;\n"},
	{"set-new-file",
         nullptr,
         {"set", "query.inbox", "tag:inbox and not tag:archived"},
         0,
         "",
         "",
         "[query]\ninbox=tag:inbox and not tag:archived\n"},
	{"set-nothing-removes",
         Commented,
         {"set", "new.tags"},
         0,
         "",
         "",
         "# my mail\n\n[new]\n# what new mail gets\n"},
	{"set-unknown-key",
         Commented,
         {"set", "new.tag", "x"},
         ExitTrouble,
         "",
         "no key new.tag",
         nullptr},
	{"set-bad-boolean",
         Commented,
         {"set", "maildir.synchronize_flags", "yes"},
         ExitTrouble,
         "",
         "maildir.synchronize_flags is true or false, not 'yes'",
         nullptr},
	{"set-into-bad-file",
         "[new]\ntags\n",
         {"set", "new.tags", "x"},
         ExitTrouble,
         "",
         "vek/config:2: ",
         nullptr},
	{"list",
         "[query]\ninbox=tag:inbox\n[index]\nexclude_folders=Trash\n",
         {"list"},
         0,
         "new.tags=inbox;unread\nsearch.exclude_tags=deleted;spam\nindex.exclude_folders=Trash\n"
         "maildir.synchronize_flags=true\nquery.inbox=tag:inbox\n",
         "",
         nullptr},
	{"no-verb",
         nullptr,
         {},
         ExitTrouble,
         "",
         "give get KEY, set KEY [VALUE...] or list",
         nullptr},
	{"get-two-keys", nullptr, {"get", "a.b", "c.d"}, ExitTrouble, "", "give get KEY", nullptr},
	{"unknown-verb", nullptr, {"remove", "new.tags"}, ExitTrouble, "", "give get KEY", nullptr},
};

void
test_command(gconstpointer data)
{
	const auto& row = *static_cast<const CommandRow*>(data);
	ScratchDir dir;
	const std::string file = dir / "vek/config";
	// Without a file the vek directory is missing too, so set-new-file passes only if the program
	// makes both.
	if (row.file) {
		g_assert_cmpint(g_mkdir((dir / "vek").c_str(), 0700), ==, 0);
		g_assert_true(g_file_set_contents(file.c_str(), row.file, -1, nullptr));
	}
	Argv argv{env("VEK"), "config"};
	argv.insert(argv.end(), row.args.begin(), row.args.end());
	const auto ran = run(argv, {"XDG_CONFIG_HOME=" + dir.path});
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_cmpstr(ran.out.c_str(), ==, row.out);
	g_assert_nonnull(std::strstr(ran.err.c_str(), row.err));
	g_autofree char* text = nullptr;
	// The result goes unchecked because a missing file is a valid outcome: text then stays null,
	// which the last assertion asks for.
	g_file_get_contents(file.c_str(), &text, nullptr, nullptr);
	// Rows of get and of a refused set leave after empty, so they also prove that the command
	// neither changed nor created the file.
	const char* expected = row.after ? row.after : row.file;
	if (expected)
		g_assert_cmpstr(text, ==, expected);
	else
		g_assert_null(text);
}

// What set writes, every command reads: vek index takes the Maildir and
// the database, vek find, vek tag and vek dump the database, vek find and
// vek tag the saved searches; a line that cannot be read stops them all.
void
test_set_then_used()
{
	ScratchDir dir;
	// These three directories are what makes mail a Maildir.
	for (const char* sub : {"mail/cur", "mail/new", "mail/tmp"})
		g_assert_cmpint(g_mkdir_with_parents((dir / sub).c_str(), 0700), ==, 0);
	const std::string message = "From: a@example.org\nSubject: hello there\n"
				    "Message-ID: <1@example.org>\n\nbody\n";
	g_assert_true(g_file_set_contents((dir / "mail/cur/1:2,S").c_str(), message.c_str(), -1,
	                                  nullptr));
	const Argv env_vars{"XDG_CONFIG_HOME=" + (dir / "config"),
	                    "MAILDIR=", "XDG_CACHE_HOME=" + (dir / "cache")};
	const std::string vek = env("VEK");
	// Each set is a run of its own and must keep what the earlier ones stored: indexing below
	// needs the first two keys, the search the third.
	for (const Argv& set :
	     {Argv{"database.maildir", dir / "mail"}, Argv{"database.path", dir / "db"},
	      Argv{"query.greetings", "subject:hello or subject:hi"}}) {
		Argv argv{vek, "config", "set"};
		argv.insert(argv.end(), set.begin(), set.end());
		g_assert_true(run(argv, env_vars).ok);
	}
	struct stat st {};
	g_assert_cmpint(stat((dir / "config/vek/config").c_str(), &st), ==, 0);
	// The mask leaves the permission bits without the file type.
	g_assert_cmpint(st.st_mode & 0777, ==, 0644);
	// No path is given, so the Maildir and the database can come only from the configuration.
	const auto indexed = run({vek, "index"}, env_vars);
	g_assert_true(indexed.ok);
	g_assert_nonnull(std::strstr(indexed.err.c_str(), "1 messages in 1 folder"));
	g_assert_cmpint(stat((dir / "db").c_str(), &st), ==, 0);
	// The saved search matches by its first half, subject:hello, as the message's subject is
	// "hello there".
	const auto found = run({vek, "find", "--count", "query:greetings"}, env_vars);
	g_assert_cmpstr(found.out.c_str(), ==, "1\n");
	// vek tag and vek dump take the same database.
	g_assert_true(run({vek, "tag", "+hello", "--", "query:greetings"}, env_vars).ok);
	// The tag added by the run before must show up here, which ties both commands to one database.
	const auto dumped = run({vek, "dump"}, env_vars);
	g_assert_true(dumped.ok);
	g_assert_nonnull(std::strstr(dumped.out.c_str(), "+hello"));
	const auto looped = run({vek, "find", "query:loop"},
	                        {"XDG_CONFIG_HOME=" + (dir / "config")});
	g_assert_cmpint(looped.status, ==, ExitTrouble);

	// The third line lacks its closing bracket, hence the ":3: " looked for below. This replaces
	// the whole file, so the earlier settings are gone as well.
	g_assert_true(g_file_set_contents((dir / "config/vek/config").c_str(),
	                                  "[query]\nloop=query:loop\n[database\n", -1, nullptr));
	// One command for each program that reads the configuration; all must stop with the same
	// status and position.
	for (const Argv& command :
	     {Argv{"index", "--quiet"}, Argv{"find", "x"}, Argv{"config", "list"},
	      Argv{"tag", "+a", "--", "x"}, Argv{"dump"}}) {
		Argv argv{vek};
		argv.insert(argv.end(), command.begin(), command.end());
		const auto ran = run(argv, env_vars);
		g_assert_cmpint(ran.status, ==, ExitTrouble);
		const std::string where = dir / "config/vek/config:3: ";
		g_assert_nonnull(std::strstr(ran.err.c_str(), where.c_str()));
	}
}

} // namespace

int
main(int argc, char* argv[])
{
	// Must come before any test is added; it also takes GLib's own test options out of argv.
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/config-command", command_rows, test_command);
	g_test_add_func("/config-command/set-then-used", test_set_then_used);
	return g_test_run();
}
