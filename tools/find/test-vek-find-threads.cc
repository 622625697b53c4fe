// Tests of threads through the vek command (VEK): a Maildir of a few
// discussions indexed by vek index, then changed (a message that joins two
// threads arrives, one moves, others go) and indexed again; at each step
// vek find --threads, thread:ID and --entire-thread, and their JSON held to
// its schemas.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-json-schema.hh"
#include "test-programs.hh"
#include "test-support.hh"
#include "vek-schema.hh"
#include "vek-threads.hh"
#include "vek-utils.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

constexpr int ExitMatches = 0;
constexpr int ExitNoMatches = 1;
constexpr int ExitError = 2;

// A message file of the fixture, at PATH below the root; its name is the
// file's last part without a trailing "-copy".
struct Mail {
	const char* path;
	const char* msgid; // "" for none
	const char* in_reply_to;
	const char* references;
	const char* from;
	const char* subject;
	const char* date;
};

const Mail mails[] = {
	{"cur/a1:2,S", "a1@x", "", "", "Alice <alice@example.com>", "Plans",
         "Mon, 01 Jan 2024 10:00:00 +0000"},
	{"cur/a2:2,S", "a2@x", "a1@x", "<a1@x>", "Bob <bob@example.com>", "Re: Plans",
         "Tue, 02 Jan 2024 10:00:00 +0000"},
	// a2 again, in another folder: one message in two files
	{"archive/cur/a2-copy:2,S", "a2@x", "a1@x", "<a1@x>", "Bob <bob@example.com>", "Re: Plans",
         "Tue, 02 Jan 2024 10:00:00 +0000"},
	{"cur/a3:2,S", "a3@x", "a2@x", "<a1@x> <a2@x>", "Alice <alice@example.com>", "Re: Plans",
         "Thu, 04 Jan 2024 10:00:00 +0000"},
	{"cur/b1:2,S", "b1@x", "", "", "Carol <carol@example.com>", "Lunch",
         "Wed, 03 Jan 2024 10:00:00 +0000"},
	{"cur/c1:2,S", "c1@x", "", "", "Dave <dave@example.com>", "Ship",
         "Fri, 05 Jan 2024 10:00:00 +0000"},
	{"cur/n1:2,S", "", "", "", "Frank <frank@example.com>", "Note",
         "Sun, 07 Jan 2024 10:00:00 +0000"},
};

// Arrives later: it answers c1 and names b1, which joins the two threads.
const Mail joining{"new/j1",
                   "j1@x",
                   "c1@x",
                   "<b1@x> <c1@x>",
                   "Eve <eve@example.com>",
                   "Re: Ship",
                   "Sat, 06 Jan 2024 10:00:00 +0000"};

std::string
text_of(const Mail& mail)
{
	std::string text = format("From: %s\nTo: list@example.org\nSubject: %s\nDate: %s\n",
	                          mail.from, mail.subject, mail.date);
	if (*mail.msgid)
		text += format("Message-ID: <%s>\n", mail.msgid);
	if (*mail.in_reply_to)
		text += format("In-Reply-To: <%s>\n", mail.in_reply_to);
	if (*mail.references)
		text += format("References: %s\n", mail.references);
	return text + "\nAbout " + mail.subject + ".\n";
}

std::string
name_of_path(const std::string& path)
{
	std::string name = path.substr(path.rfind('/') + 1);
	name = name.substr(0, name.find(':'));
	if (const auto copy = name.find("-copy"); copy != std::string::npos)
		name.resize(copy);
	return name;
}

// A Maildir and its index in a scratch directory, removed at the end.
struct Fixture {
	Fixture() : scratch{"test-vek-find-threads-XXXXXX"}
	{
		root = scratch.path + "/mail";
		db = scratch.path + "/db";
		for (const char* dir :
		     {"cur", "new", "tmp", "archive/cur", "archive/new", "archive/tmp"})
			g_assert_cmpint(g_mkdir_with_parents((root + "/" + dir).c_str(), 0700), ==,
			                0);
		for (const auto& mail : mails)
			add(mail);
		index();
	}

	void add(const Mail& mail) const
	{
		VekTest::write_file(root + "/" + mail.path, text_of(mail));
	}
	void remove(const char* path) const
	{
		g_assert_cmpint(g_unlink((root + "/" + path).c_str()), ==, 0);
	}
	void move(const char* from, const char* to) const
	{
		g_assert_cmpint(g_rename((root + "/" + from).c_str(), (root + "/" + to).c_str()),
		                ==, 0);
	}
	void index() const
	{
		const auto ran = run({"index", "--quiet", "--maildir=" + root, "--db=" + db});
		g_assert_cmpint(ran.status, ==, 0);
	}
	VekTest::Ran find(std::vector<std::string> args) const
	{
		args.insert(args.begin(), {"find", "--db=" + db});
		return run(args);
	}
	static VekTest::Ran run(const std::vector<std::string>& args)
	{
		VekTest::Argv argv{VekTest::env("VEK")};
		argv.insert(argv.end(), args.begin(), args.end());
		const auto ran = VekTest::run(argv, {"TZ=UTC"});
		g_assert_cmpint(ran.status, >=, 0);
		return ran;
	}

	ScratchDir scratch;
	std::string root;
	std::string db;
};

// The fixture as it is made, for the tests that change nothing.
const Fixture&
unchanged()
{
	static const Fixture fixture;
	return fixture;
}

// The blank-separated words of text.
std::vector<std::string>
args_of(const char* text)
{
	std::vector<std::string> args;
	for (auto& arg : split(text, " "))
		if (!arg.empty())
			args.push_back(std::move(arg));
	return args;
}

// The names of the messages of --format=path lines, sorted, each once.
std::string
names_of(const std::string& paths)
{
	std::set<std::string> names;
	for (const auto& line : split(paths, "\n"))
		if (!line.empty())
			names.insert(name_of_path(line));
	std::string text;
	for (const auto& name : names)
		text += (text.empty() ? "" : " ") + name;
	return text;
}

// --threads lines with each thread id replaced by the name of the message
// whose key it is the hash of (the smallest key of the thread), "?" for
// another.
std::string
named_ids(std::string lines)
{
	std::map<std::string, std::string> names;
	for (const char* name : {"a1", "b1", "c1", "j1"})
		names[message_hash(std::string{name} + "@x")] = name;
	for (size_t at = 0; (at = lines.find("thread:", at)) != std::string::npos;) {
		at += strlen("thread:");
		const auto id = lines.substr(at, ThreadIdDigits);
		const auto known = names.find(id);
		lines.replace(at, id.size(), known == names.end() ? "?" : known->second);
	}
	return lines;
}

struct ThreadsRow {
	const char* name;
	const char* args; // blank separated, before the query
	const char* query;
	const char* lines; // named_ids of the output
};

// Before j1 arrives.
const ThreadsRow threads_rows[] = {
	{"all", "", "*",
         "2024-01-07 10:00\t[1/1]\tFrank\tNote\tthread:?\n"
         "2024-01-05 10:00\t[1/1]\tDave\tShip\tthread:c1\n"
         "2024-01-04 10:00\t[3/3]\tAlice, Bob\tPlans\tthread:a1\n"
         "2024-01-03 10:00\t[1/1]\tCarol\tLunch\tthread:b1\n"},
	// The matches' senders first; a message of two files counts once
	{"matched-first", "", "from:bob",
         "2024-01-04 10:00\t[1/3]\tBob, Alice\tPlans\tthread:a1\n"},
	{"window", "--reverse --offset=1 --limit=2", "*",
         "2024-01-04 10:00\t[3/3]\tAlice, Bob\tPlans\tthread:a1\n"
         "2024-01-05 10:00\t[1/1]\tDave\tShip\tthread:c1\n"},
	{"count", "--count", "*", "4\n"},
	{"none", "", "from:nobody", ""},
};

void
test_threads(gconstpointer data)
{
	const auto& row = *static_cast<const ThreadsRow*>(data);
	const auto& fixture = unchanged();
	auto args = args_of(row.args);
	args.insert(args.begin(), "--threads");
	args.push_back(row.query);
	const auto ran = fixture.find(args);
	const auto lines = named_ids(ran.out);
	g_assert_cmpstr(lines.c_str(), ==, row.lines);
	g_assert_cmpint(ran.status, ==, *row.lines ? ExitMatches : ExitNoMatches);
}

// The id that --threads gives the thread of query's single match.
std::string
thread_id(const Fixture& fixture, const char* query)
{
	const auto ran = fixture.find({"--threads", "--format=json", query});
	const auto at = ran.out.find("\"thread\":\"");
	g_assert_cmpuint(at, !=, std::string::npos);
	return ran.out.substr(at + strlen("\"thread\":\""), ThreadIdDigits);
}

// The messages that a query finds, by name.
std::string
found(const Fixture& fixture, std::vector<std::string> args)
{
	args.insert(args.begin(), "--format=path");
	return names_of(fixture.find(args).out);
}

// Asserts that args find the messages named in expected.
void
assert_found(const Fixture& fixture, std::vector<std::string> args, const char* expected)
{
	const auto names = found(fixture, std::move(args));
	g_assert_cmpstr(names.c_str(), ==, expected);
}

// The threads as messages change: an id printed before two threads joined
// finds the joined thread, and each again once they are apart; a move
// changes nothing; a missing message still links those that name it.
void
test_changes()
{
	const Fixture fixture;
	const auto a_id = thread_id(fixture, "from:bob");
	const auto b_id = thread_id(fixture, "from:carol");
	const auto c_id = thread_id(fixture, "from:dave");
	assert_found(fixture, {"thread:" + a_id}, "a1 a2 a3");
	assert_found(fixture, {"thread:" + c_id}, "c1");
	assert_found(fixture, {"thread:" + a_id, "from:alice"}, "a1 a3");

	fixture.add(joining);
	fixture.index();
	for (const auto& id : {b_id, c_id})
		assert_found(fixture, {"thread:" + id}, "b1 c1 j1");
	const auto joined = named_ids(fixture.find({"--threads", "from:eve"}).out);
	g_assert_cmpstr(joined.c_str(), ==,
	                "2024-01-06 10:00\t[1/3]\tEve, Carol, Dave\tLunch\tthread:b1\n");

	fixture.move("cur/a3:2,S", "archive/cur/a3:2,RS");
	fixture.remove(joining.path);
	fixture.remove("cur/a2:2,S");
	fixture.remove("archive/cur/a2-copy:2,S");
	fixture.index();
	// a3 names a1 in its References without a2
	assert_found(fixture, {"thread:" + a_id}, "a1 a3");
	assert_found(fixture, {"thread:" + b_id}, "b1");
	assert_found(fixture, {"thread:" + c_id}, "c1");
	// An id of a message no longer there names nothing
	const auto gone = fixture.find({"thread:" + message_hash("j1@x")});
	g_assert_cmpint(gone.status, ==, ExitNoMatches);
}

struct EntireRow {
	const char* name;
	const char* query;
	const char* messages;
};

const EntireRow entire_rows[] = {
	{"one-match", "from:bob", "a1 a2 a3"},
	{"two-threads", "from:bob or from:carol", "a1 a2 a3 b1"},
	{"no-msgid", "from:frank", "n1"},
	{"none", "from:nobody", ""},
};

void
test_entire_thread(gconstpointer data)
{
	const auto& row = *static_cast<const EntireRow*>(data);
	const auto& fixture = unchanged();
	const auto ran = fixture.find({"--format=path", "--entire-thread", row.query});
	const auto names = names_of(ran.out);
	g_assert_cmpstr(names.c_str(), ==, row.messages);
	g_assert_cmpint(ran.status, ==, *row.messages ? ExitMatches : ExitNoMatches);
}

// A results folder of whole threads, for a mail client.
void
test_entire_thread_folder()
{
	const Fixture fixture;
	const std::string folder = fixture.scratch.path + "/results";
	const auto ran = fixture.find({"--entire-thread", "--output-folder=" + folder, "from:bob"});
	g_assert_cmpint(ran.status, ==, ExitMatches);
	std::string links;
	g_autoptr(GDir) dir = g_dir_open((folder + "/cur").c_str(), 0, nullptr);
	g_assert_nonnull(dir);
	for (const char* name; (name = g_dir_read_name(dir));) {
		g_autofree char* target = g_file_read_link((folder + "/cur/" + name).c_str(),
		                                           nullptr);
		g_assert_nonnull(target);
		links += std::string{target} + "\n";
	}
	const auto names = names_of(links);
	g_assert_cmpstr(names.c_str(), ==, "a1 a2 a3");
}

// Each message's thread in JSON is the id of its thread in --threads, and
// both outputs hold to their schemas.
void
test_json()
{
	const Fixture fixture;
	const auto threads = fixture.find({"--threads", "--format=json", "*"});
	g_assert_cmpint(threads.status, ==, ExitMatches);
	if (!VekTest::check_json_schema(threads.out, "vek-find-threads.schema.json", true))
		return;
	const auto messages = fixture.find({"--format=json", "*"});
	if (!VekTest::check_json_schema(messages.out, "vek-find.schema.json", true))
		return;
	const auto a_id = thread_id(fixture, "from:bob");
	size_t of_a = 0;
	for (const auto& line : split(messages.out, "\n")) {
		if (line.empty())
			continue;
		g_assert_nonnull(strstr(line.c_str(), "\"thread\":\""));
		if (line.find("\"subject\":\"Re: Plans\"") != std::string::npos ||
		    line.find("\"subject\":\"Plans\"") != std::string::npos) {
			g_assert_nonnull(
				strstr(line.c_str(), ("\"thread\":\"" + a_id + "\"").c_str()));
			++of_a;
		}
	}
	g_assert_cmpuint(of_a, >=, 3);
}

struct ErrorRow {
	const char* name;
	const char* args;    // blank separated
	const char* message; // a part of standard error
};

const ErrorRow error_rows[] = {
	{"not-an-id", "thread:xyz", "'thread:xyz' names no thread: a thread id is 16 hex digits"},
	{"query", "thread:{from:bob}", "vek find --entire-thread QUERY"},
	{"threads-open", "--threads --open *", "--threads writes plain or json lines"},
	{"threads-paths", "--threads --format=path *", "not with --open, --output-folder"},
	{"threads-files", "--threads --files *", "--files or --duplicate;"},
	{"threads-duplicate", "--threads --duplicate=2 --format=json *", "--files or --duplicate;"},
};

void
test_errors(gconstpointer data)
{
	const auto& row = *static_cast<const ErrorRow*>(data);
	const auto& fixture = unchanged();
	const auto ran = fixture.find(args_of(row.args));
	g_assert_cmpint(ran.status, ==, ExitError);
	g_assert_nonnull(strstr(ran.err.c_str(), row.message));
	g_assert_nonnull(strstr(ran.err.c_str(), "vek find: "));
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/find-threads/threads", threads_rows, test_threads);
	g_test_add_func("/find-threads/changes", test_changes);
	add_rows("/find-threads/entire-thread", entire_rows, test_entire_thread);
	g_test_add_func("/find-threads/entire-thread-folder", test_entire_thread_folder);
	g_test_add_func("/find-threads/json", test_json);
	add_rows("/find-threads/errors", error_rows, test_errors);
	return g_test_run();
}
