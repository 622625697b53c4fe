// Tests of vek find over the fixture Maildir (search/testdata/maildir, see
// its README), indexed by vek index: for each field, phrase, range, operator,
// regexp and prefix a query and exactly the messages it must find.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"
#include "vek-utils.hh"

using namespace Vek;

namespace {

constexpr int ExitMatches = 0;
constexpr int ExitNoMatches = 1;

using Result = VekTest::Ran;

// vek with args, in UTC so that the plain lines' dates are fixed.
Result
run_vek(const std::vector<std::string>& args)
{
	VekTest::Argv argv{VekTest::env("VEK")};
	argv.insert(argv.end(), args.begin(), args.end());
	const auto ran = VekTest::run(argv, {"TZ=UTC"});
	g_assert_cmpint(ran.status, >=, 0);
	return ran;
}

gint64
file_size(const std::string& path)
{
	GStatBuf st;
	g_assert_cmpint(g_stat(path.c_str(), &st), ==, 0);
	return st.st_size;
}

std::string
fixture_maildir()
{
	g_autofree char* dir = g_build_filename(g_getenv("G_TEST_SRCDIR"), "search", "testdata",
	                                        "maildir", nullptr);
	return dir;
}

// The fixture indexed once, into a scratch directory removed at the end;
// the directory alone when fixture is false.
struct Index {
	Index() : Index(true) {}
	explicit Index(bool fixture)
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-find-mail-XXXXXX", &err);
		g_assert_no_error(err);
		dir = made;
		db = dir + "/db";
		if (!fixture)
			return;
		const auto run = run_vek({"index", "--quiet", "--maildir=" + fixture_maildir(),
		                          "--db=" + db});
		g_assert_cmpint(run.status, ==, 0);
	}
	Index(const Index&) = delete;
	~Index()
	{
		g_autofree char* quoted = g_shell_quote(dir.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}

	std::string dir;
	std::string db;
};

const Index&
fixture_index()
{
	static const Index index;
	return index;
}

Result
run_find(const std::vector<std::string>& args)
{
	std::vector<std::string> all{"find", "--db=" + fixture_index().db};
	all.insert(all.end(), args.begin(), args.end());
	return run_vek(all);
}

// The messages of --format=path lines, by the two digits after "17000000"
// in their names, in ascending order and blank separated: "01 04".
std::string
message_numbers(const std::string& paths)
{
	std::vector<std::string> numbers;
	for (const auto& line : split(paths, "\n")) {
		const auto at = line.rfind("/17000000");
		if (at != std::string::npos)
			numbers.push_back(line.substr(at + 9, 2));
	}
	std::sort(numbers.begin(), numbers.end());
	std::string text;
	for (const auto& number : numbers)
		text += (text.empty() ? "" : " ") + number;
	return text;
}

struct MailRow {
	const char* name;
	const char* query;
	const char* messages; // as message_numbers gives them
};

const MailRow mail_rows[] = {
	// Each field
	{"own-word", "zebracorn", "01"},
	{"from-name", "from:alice", "01 04 30 31 32"},
	{"from-address", "from:Alice@Example.com", "01 04 30 31 32"},
	{"from-encoded-name", "from:jurgen", "07"},
	{"to-second-address", "to:dave@example.org", "04"},
	{"to-list", "to:dev@lists.example.org", "31"},
	{"cc", "cc:carol", "01"},
	{"subject", "subject:quarterly", "01"},
	{"subject-encoded", "subject:munchen", "07"},
	{"body-qp", "body:brulee", "05"},
	{"body-base64", "body:basesixtyfour", "06"},
	{"body-latin1", "body:straße", "07"},
	{"body-html-entity", "body:chips", "03"},
	{"body-attachment-name", "body:meeting", "04"},
	{"body-forwarded", "forwardedword", "40"},
	{"flag-seen-not", "not flag:seen", "03 21 22 32"},
	{"flag-flagged", "flag:flagged", "04 20"},
	{"flag-new", "flag:new", "03 21"},
	{"flag-unread", "flag:unread", "03 21 22 32"},
	{"flag-draft", "flag:draft", "20 32"},
	{"flag-passed", "flag:passed", "20"},
	{"flag-trashed", "flag:trashed", "20"},
	{"flag-replied", "flag:replied", "02 20"},
	{"flag-attach", "flag:attach", "04"},
	{"msgid-duplicate", "msgid:dup-30@example.com", "30 31"},
	{"msgid", "msgid:<plain-1@example.com>", "01"},
	{"maildir", "maildir:/archive/2024", "30"},
	{"maildir-capitals", "maildir:/Lists/Dev", "31"},
	{"maildir-dot", "maildir:/.Drafts", "32"},
	{"maildir-below", "maildir:/lists/*", "31"},
	{"maildir-root", "maildir:/ and flag:unread", "03 21 22"},
	// What must not be found
	{"html-half", "htmlalternative", ""},
	{"style", "stylesecret or scriptsecret or commentsecret or hrefsecret", ""},
	{"attachment-contents", "attachmentsecret or notessecret", ""},
	{"skipped-files", "binarysecret or headlessword", ""},
	// Phrases
	{"phrase", "body:\"quick brown fox\"", "01"},
	{"phrase-order", "body:\"fox brown quick\"", ""},
	{"phrase-subject", "subject:\"archived thread\"", "30 31"},
	{"words-not-phrase", "from:\"smith alice\"", "01 04 30 31 32"},
	// Ranges
	{"date-months", "date:2024-01..2024-03", "01 02 03"},
	{"date-year", "date:2019", "20 21 22"},
	{"date-day", "date:2024-11-30", "30 31"},
	{"date-reversed", "date:2019-10-02..2019-10-01", "20 21"},
	{"size-large", "size:30k..", "50"},
	{"size-and-date", "size:..30k date:2024-12", "32 40"},
	// Operators
	{"and-not", "from:alice and not subject:archived", "01 04 32"},
	{"or", "flag:trashed or flag:new", "03 20 21"},
	{"xor", "flag:seen xor flag:flagged", "01 02 05 06 07 13 14 15 16 17 30 31 40 50"},
	{"group", "(from:bob or from:bulk) and not flag:replied", "40 50"},
	// Folded text
	{"accents", "Mötørhęåđ", "07"},
	{"case", "ZEBRACORN", "01"},
	// Regular expressions and prefixes
	{"regex", "subject:/^arch/", "30 31"},
	{"regex-address", "from:/^jurgen$/", "07"},
	{"regex-none", "subject:/^zzz/", ""},
	{"wildcard", "subject:arch*", "30 31"},
	{"wildcard-address", "from:juergen@*", "07"},
	{"wildcard-default", "zebra*", "01"},
};

void
test_mail(gconstpointer data)
{
	const auto* row = static_cast<const MailRow*>(data);
	// Each file that matches, so that both files of dup-30@example.com
	// show what a field finds in each.
	const auto result = run_find({"--format=path", "--files", row->query});
	const auto found = message_numbers(result.out);
	g_assert_cmpstr(found.c_str(), ==, row->messages);
	g_assert_cmpint(result.status, ==, *row->messages ? ExitMatches : ExitNoMatches);
}

// Messages, not files: the two files of dup-30@example.com (30 in
// /archive/2024, 31 in /Lists/Dev) are one message, found once, and each
// of them by --files and --duplicate. Of the 23 files 20 are indexed, 19
// messages.
struct MessageRow {
	const char* name;
	std::vector<std::string> args;
	size_t lines;         // of the output
	const char* messages; // as message_numbers gives them; nullptr: either file
	int status;
};

const MessageRow message_rows[] = {
	{"once", {"--format=path", "msgid:dup-30@example.com"}, 1, nullptr, ExitMatches},
	// The file that matched, not the message's first
	{"matched", {"--format=path", "maildir:/archive/2024"}, 1, "30", ExitMatches},
	// By path below the root, byte by byte: Lists/ before archive/
	{"first",
         {"--format=path", "--duplicate=1", "maildir:/archive/2024"},
         1,
         "31",
         ExitMatches},
	{"second", {"--format=path", "--duplicate=2", "duplicateword"}, 1, "30", ExitMatches},
	{"no-third", {"--format=path", "--duplicate=3", "duplicateword"}, 0, "", ExitNoMatches},
	// Left out before the window is taken: the one message of two files
	{"second-window",
         {"--format=path", "--duplicate=2", "--limit=1", "*"},
         1,
         "30",
         ExitMatches},
	// --limit and --offset count messages
	{"limit",
         {"--format=path", "--limit=2", "duplicateword or zebracorn"},
         2,
         nullptr,
         ExitMatches},
	{"offset",
         {"--format=path", "--offset=1", "duplicateword or zebracorn"},
         1,
         nullptr,
         ExitMatches},
	{"limit-files",
         {"--format=path", "--files", "--limit=3", "duplicateword or zebracorn"},
         3,
         "01 30 31",
         ExitMatches},
};

void
test_messages(gconstpointer data)
{
	const auto& row = *static_cast<const MessageRow*>(data);
	const auto result = run_find(row.args);
	g_assert_cmpstr(result.err.c_str(), ==, "");
	g_assert_cmpint(result.status, ==, row.status);
	g_assert_cmpuint(VekTest::lines_of(result.out).size(), ==, row.lines);
	const auto found = message_numbers(result.out);
	if (row.messages)
		g_assert_cmpstr(found.c_str(), ==, row.messages);
}

// The counts: messages by default, files with --files, and with
// --duplicate=N the messages of at least N files.
struct CountRow {
	const char* name;
	std::vector<std::string> args;
	const char* count;
};

const CountRow count_rows[] = {
	{"messages", {"*"}, "19\n"},
	{"files", {"--files", "*"}, "20\n"},
	{"second-files", {"--duplicate=2", "*"}, "1\n"},
	{"a-message-of-two", {"duplicateword"}, "1\n"},
	{"its-files", {"--files", "duplicateword"}, "2\n"},
};

void
test_count(gconstpointer data)
{
	const auto& row = *static_cast<const CountRow*>(data);
	std::vector<std::string> args{"--count"};
	args.insert(args.end(), row.args.begin(), row.args.end());
	const auto result = run_find(args);
	g_assert_cmpstr(result.out.c_str(), ==, row.count);
}

// A Maildir with duplicates, counted by vek and by notmuch: one message in
// two folders, two copies of a message without a Message-ID, another one
// without, and one alone. Both count messages and files alike.
struct DuplicateFile {
	const char* path;
	const char* text;
};

const DuplicateFile duplicate_files[] = {
	{"cur/1:2,S", "Message-ID: <a@example.com>\nFrom: a@example.com\nSubject: one\n\nshared\n"},
	{".Other/cur/2:2,S",
         "Message-ID: <a@example.com>\nFrom: a@example.com\nSubject: one\n\nshared\n"},
	{"cur/3:2,S", "From: b@example.com\nSubject: two\n\nno id\n"},
	{"new/4", "From: b@example.com\nSubject: two\n\nno id\n"},
	{"cur/5:2,S", "From: c@example.com\nSubject: three\n\nno id either\n"},
	{"cur/6:2,S", "Message-ID: <d@example.com>\nFrom: d@example.com\nSubject: four\n\nalone\n"},
};

struct NotmuchRow {
	const char* name;
	std::vector<std::string> vek;     // vek find's arguments
	std::vector<std::string> notmuch; // notmuch's
	const char* expected;             // what both write, as a count of lines or the count
};

const NotmuchRow notmuch_rows[] = {
	{"messages", {"--count", "*"}, {"count", "*"}, "4\n"},
	{"files", {"--count", "--files", "*"}, {"count", "--output=files", "*"}, "6\n"},
	{"word", {"--count", "shared"}, {"count", "shared"}, "1\n"},
	{"copies",
         {"--count", "--files", "subject:two"},
         {"count", "--output=files", "subject:two"},
         "2\n"},
	{"second-files",
         {"--format=path", "--duplicate=2", "*"},
         {"search", "--output=files", "--duplicate=2", "*"},
         "2"},
};

void
make_folder(const std::string& dir)
{
	for (const char* sub : {"/cur", "/new", "/tmp"})
		g_assert_cmpint(g_mkdir_with_parents((dir + sub).c_str(), 0700), ==, 0);
}

void
test_like_notmuch(gconstpointer data)
{
	const auto& row = *static_cast<const NotmuchRow*>(data);
	g_autofree char* notmuch = g_find_program_in_path("notmuch");
	if (!notmuch) {
		g_test_skip("notmuch is not installed");
		return;
	}
	const Index scratch{false};
	const auto mail = scratch.dir + "/mail", db = scratch.dir + "/db";
	make_folder(mail);
	make_folder(mail + "/.Other");
	for (const auto& file : duplicate_files)
		VekTest::write_file(mail + "/" + file.path, file.text);
	const auto config = scratch.dir + "/notmuch-config";
	VekTest::write_file(config, "[database]\npath=" + mail +
	                                    "\n[new]\ntags=\n[maildir]\nsynchronize_flags=false\n");
	const VekTest::Argv env{"NOTMUCH_CONFIG=" + config, "HOME=" + scratch.dir};
	g_assert_true(VekTest::run({notmuch, "new", "--quiet"}, env).ok);
	g_assert_true(run_vek({"index", "--quiet", "--maildir=" + mail, "--db=" + db}).ok);

	VekTest::Argv vek{"find", "--db=" + db};
	vek.insert(vek.end(), row.vek.begin(), row.vek.end());
	VekTest::Argv theirs{notmuch};
	theirs.insert(theirs.end(), row.notmuch.begin(), row.notmuch.end());
	auto ours = run_vek(vek).out;
	auto notmuchs = VekTest::run(theirs, env).out;
	if (std::string_view{row.expected}.find('\n') == std::string_view::npos) {
		ours = std::to_string(VekTest::lines_of(ours).size());
		notmuchs = std::to_string(VekTest::lines_of(notmuchs).size());
	}
	g_assert_cmpstr(notmuchs.c_str(), ==, row.expected);
	g_assert_cmpstr(ours.c_str(), ==, row.expected);
}

// Each check compares against a string of its own: GLib's string asserts
// must not be handed temporaries.
void
assert_out(const std::vector<std::string>& args, const std::string& expected)
{
	const auto result = run_find(args);
	g_assert_cmpstr(result.out.c_str(), ==, expected.c_str());
}

// The paths are absolute, below the Maildir root.
void
test_forms()
{
	const auto root = fixture_maildir();
	const auto first = root + "/cur/1700000001.M1P1.fixture:2,S";
	assert_out({"--format=path", "zebracorn"}, first + "\n");
	assert_out({"from:jurgen"}, "2024-07-19 07:15\tJürgen Mötørhęåđ\tGrüße aus München (inbox)\t" + root +
	                                "/cur/1700000007.M7P1.fixture:2,S\n");
	assert_out({"--format=json", "zebracorn"},
	           "{\"path\":\"" + first +
	                   "\",\"folder\":\"/\",\"message-id\":\"plain-1@example.com\","
	                   "\"date\":\"2024-01-15T10:30:00Z\",\"from\":\"Alice Smith "
	                   "<alice@example.com>\","
	                   "\"to\":\"Bob Jones <bob@example.org>\",\"cc\":\"Carol "
	                   "<carol@example.net>\","
	                   "\"subject\":\"Quarterly report "
	                   "draft\",\"files\":[\"" +
	                   first +
	                   "\"],\"in-reply-to\":null,\"thread\":\"aff03923960834bb\","
	                   "\"references\":[],"
	                   "\"flags\":[\"seen\"],\"tags\":[\"inbox\"],\"size\":" +
	                   std::to_string(file_size(first)) + "}\n");
	// Every file of the message, in their order; the path is the one that
	// matched.
	const auto archived = root + "/archive/2024/cur/1700000030.M30P1.fixture:2,S";
	const auto listed = root + "/Lists/Dev/cur/1700000031.M31P1.fixture:2,S";
	const auto json = run_find({"--format=json", "maildir:/archive/2024"}).out;
	const auto files = "\"files\":[\"" + listed + "\",\"" + archived + "\"]";
	g_assert_nonnull(strstr(json.c_str(), files.c_str()));
	const auto path = "{\"path\":\"" + archived + "\"";
	g_assert_true(g_str_has_prefix(json.c_str(), path.c_str()));
}

// Newest first by default; the dated messages of 2019 in both orders.
void
test_order()
{
	const auto root = fixture_maildir();
	assert_out({"--format=path", "date:2019"},
	           root + "/cur/1700000022.M22P1.unread:2,\n" + root + "/new/1700000021.M21P1.unseen\n" +
	               root + "/cur/1700000020.M20P1.allflags:2,DFPRST\n");
	assert_out({"--format=path", "--reverse", "--limit=1", "date:2019"},
	           root + "/cur/1700000020.M20P1.allflags:2,DFPRST\n");
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/find-mail/query", mail_rows, test_mail);
	add_rows("/find-mail/messages", message_rows, test_messages);
	add_rows("/find-mail/count", count_rows, test_count);
	add_rows("/find-mail/like-notmuch", notmuch_rows, test_like_notmuch);
	g_test_add_func("/find-mail/forms", test_forms);
	g_test_add_func("/find-mail/order", test_order);
	return g_test_run();
}
