// Tests of vek find over the fixture Maildir (search/testdata/maildir, see
// its README), indexed by vek index: for each field, phrase, range, operator,
// regexp and prefix a query and exactly the messages it must find.
#include <algorithm>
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

// The fixture indexed once, into a scratch directory removed at the end.
struct Index {
	Index()
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-find-mail-XXXXXX", &err);
		g_assert_no_error(err);
		dir = made;
		db = dir + "/db";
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
	{"msgid", "msgid:<plain-1@example.com>", "01"},
	{"msgid-duplicate", "msgid:dup-30@example.com", "30 31"},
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
	const auto result = run_find({"--format=path", row->query});
	const auto found = message_numbers(result.out);
	g_assert_cmpstr(found.c_str(), ==, row->messages);
	g_assert_cmpint(result.status, ==, *row->messages ? ExitMatches : ExitNoMatches);
}

// Every indexed message, and only those: 20 of the 23 files.
void
test_everything()
{
	const auto result = run_find({"--count", "*"});
	g_assert_cmpstr(result.out.c_str(), ==, "20\n");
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
	                   "draft\",\"in-reply-to\":null,\"thread\":\"aff03923960834bb\","
	                   "\"references\":[],"
	                   "\"flags\":[\"seen\"],\"tags\":[\"inbox\"],\"size\":" +
	                   std::to_string(file_size(first)) + "}\n");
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
	g_test_add_func("/find-mail/everything", test_everything);
	g_test_add_func("/find-mail/forms", test_forms);
	g_test_add_func("/find-mail/order", test_order);
	return g_test_run();
}
