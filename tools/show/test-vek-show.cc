// Tests of vek show over a small Maildir of its own, indexed by vek index:
// the text form with decoded headers and hostile control characters, the
// list of parts, a part's bytes, the file, JSON against its schema, and the
// bound on how many messages a query may show.
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "test-json-schema.hh"
#include "test-mail-dir.hh"
#include "test-programs.hh"
#include "test-support.hh"

namespace {

constexpr int ExitShown = 0;
constexpr int ExitNone = 1;
constexpr int ExitTrouble = 2;

// How many messages of bulk word: more than vek show shows unasked.
constexpr int BulkMessages = 21;

const std::vector<VekTest::MailFile> mails = {
	{"cur/1:2,S", "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.com>\n"
                      "To: Bob <bob@example.org>\n"
                      "Cc: Carol <carol@example.net>\n"
                      "Date: Mon, 15 Jan 2024 10:30:00 +0000\n"
                      "Subject: Colour =?UTF-8?Q?=1B[31m_red?=\n"
                      "Message-ID: <one@example.com>\n"
                      "In-Reply-To: <parent@example.com>\n"
                      "References: <root@example.com> <parent@example.com>\n"
                      "\n"
                      "Line one\ttabbed: uniword\n"
                      "Bell \x07 and clear \x1b[2J end\r\n"},
	{"cur/2:2,S", "From: Alice <alice@example.com>\n"
                      "To: Bob <bob@example.org>\n"
                      "Date: Tue, 16 Jan 2024 10:30:00 +0000\n"
                      "Subject: Data\n"
                      "Message-ID: <two@example.com>\n"
                      "MIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\n"
                      "\n"
                      "--b1\n"
                      "Content-Type: text/plain\n"
                      "\n"
                      "See the attachment: attachword.\n"
                      "--b1\n"
                      "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                      "Content-Disposition: attachment; filename=\"data.bin\"\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "AAFiaW5hcnn/Cg==\n"
                      "--b1--\n"},
	{"cur/3:2,S", "From: Alice <alice@example.com>\n"
                      "To: Bob <bob@example.org>\n"
                      "Date: Wed, 17 Jan 2024 10:30:00 +0000\n"
                      "Subject: Choice\n"
                      "Message-ID: <three@example.com>\n"
                      "MIME-Version: 1.0\n"
                      "Content-Type: multipart/alternative; boundary=\"b2\"\n"
                      "\n"
                      "--b2\n"
                      "Content-Type: text/plain\n"
                      "\n"
                      "The plain half: altword.\n"
                      "--b2\n"
                      "Content-Type: text/html\n"
                      "\n"
                      "<p>The <b>HTML</b> half.</p>\n"
                      "--b2--\n"},
	{"new/4", "From: News <news@example.com>\n"
                  "To: Bob <bob@example.org>\n"
                  "Date: Thu, 18 Jan 2024 10:30:00 +0000\n"
                  "Subject: Letter\n"
                  "Message-ID: <four@example.com>\n"
                  "Content-Type: text/html\n"
                  "\n"
                  "<p>Fish &amp; chips: htmlword</p>\n"},
};

const std::string plans_reply = "From: Ben <ben@example.com>\n"
				"Date: Fri, 02 Feb 2024 10:00:00 +0000\n"
				"Subject: Re: Plans\n"
				"Message-ID: <t2@example.com>\n"
				"In-Reply-To: <t1@example.com>\n"
				"References: <t1@example.com>\n"
				"\n"
				"replyword\n";

// A thread: Plans, answered by Ben (whose reply two files hold, and which
// Ann answers) and by Cy.
const std::vector<VekTest::MailFile> thread_mails = {
	{"cur/t1:2,S", "From: Ann <ann@example.com>\n"
                       "Date: Thu, 01 Feb 2024 10:00:00 +0000\n"
                       "Subject: Plans\n"
                       "Message-ID: <t1@example.com>\n"
                       "\n"
                       "rootword\n"},
	{"cur/t2:2,S", plans_reply},
	{"archive/cur/t2:2,S", plans_reply},
	{"cur/t3:2,S", "From: Cy <cy@example.com>\n"
                       "Date: Sat, 03 Feb 2024 10:00:00 +0000\n"
                       "Subject: Re: Plans\n"
                       "Message-ID: <t3@example.com>\n"
                       "In-Reply-To: <t1@example.com>\n"
                       "References: <t1@example.com>\n"
                       "\n"
                       "otherword\n"},
	{"cur/t4:2,S", "From: Ann <ann@example.com>\n"
                       "Date: Sun, 04 Feb 2024 10:00:00 +0000\n"
                       "Subject: Re: Plans\n"
                       "Message-ID: <t4@example.com>\n"
                       "In-Reply-To: <t2@example.com>\n"
                       "References: <t1@example.com> <t2@example.com>\n"
                       "\n"
                       "deepword\n"},
};

// The messages, the thread, and more of bulk word than vek show shows
// unasked, all in one thread.
std::vector<VekTest::MailFile>
all_mails()
{
	auto files = mails;
	files.insert(files.end(), thread_mails.begin(), thread_mails.end());
	// One message in two files.
	for (const char* name : {"new/twin", "cur/twin:2,S"})
		files.push_back({name, "From: Twin <twin@example.com>\nSubject: Twins\n"
		                       "Message-ID: <twin@example.com>\n"
		                       "Date: Fri, 19 Jan 2024 10:30:00 +0000\n\ntwinword\n"});
	for (int i = 0; i < BulkMessages; ++i) {
		const auto n = std::to_string(i);
		files.push_back({"cur/bulk" + n + ":2,S",
		                 "From: Bulk <bulk@example.com>\nSubject: Bulk " + n +
		                         "\nMessage-ID: <bulk" + n + "@example.com>\n" +
		                         (i == 0 ? "" : "In-Reply-To: <bulk0@example.com>\n") +
		                         "Date: Mon, 01 Jan 2024 00:00:" + (i < 10 ? "0" : "") + n +
		                         " +0000\n\nbulkword\n"});
	}
	return files;
}

const VekTest::MailDir&
maildir()
{
	static const VekTest::MailDir made{"test-vek-show", all_mails()};
	return made;
}

// vek show with args, in UTC; its output as bytes, NULs included.
struct Shown {
	std::string out;
	std::string err;
	int status;
};

// Sets the stack's bound of a child to *data bytes.
void
bound_stack(gpointer data)
{
	const rlim_t bytes = *static_cast<const rlim_t*>(data);
	const struct rlimit limit {
		bytes, bytes
	};
	setrlimit(RLIMIT_STACK, &limit);
}

// vek show over db with args, in UTC and locale, its stack bounded to
// stack_bytes unless 0.
Shown
run_show_in(const std::string& db, const std::vector<std::string>& args, const char* locale,
            rlim_t stack_bytes = 0)
{
	std::vector<const char*> argv{nullptr, "show"};
	const auto program = VekTest::env("VEK");
	argv[0] = program.c_str();
	const auto db_option = "--db=" + db;
	argv.push_back(db_option.c_str());
	for (const auto& arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);
	g_autoptr(GSubprocessLauncher)
		launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
			G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
	g_subprocess_launcher_setenv(launcher, "TZ", "UTC", TRUE);
	g_subprocess_launcher_setenv(launcher, "LC_ALL", locale, TRUE);
	if (stack_bytes)
		g_subprocess_launcher_set_child_setup(launcher, bound_stack, &stack_bytes, nullptr);
	g_autoptr(GError) err = nullptr;
	g_autoptr(GSubprocess) show = g_subprocess_launcher_spawnv(launcher, argv.data(), &err);
	g_assert_no_error(err);
	g_autoptr(GBytes) out = nullptr;
	g_autoptr(GBytes) errors = nullptr;
	g_assert_true(g_subprocess_communicate(show, nullptr, nullptr, &out, &errors, &err));
	g_assert_no_error(err);
	gsize size = 0;
	const auto* text = static_cast<const char*>(g_bytes_get_data(out, &size));
	Shown shown{std::string{text, size}, {}, g_subprocess_get_exit_status(show)};
	text = static_cast<const char*>(g_bytes_get_data(errors, &size));
	shown.err.assign(text, size);
	return shown;
}

// vek show over the test's Maildir.
Shown
run_show(const std::vector<std::string>& args, const char* locale = "C.UTF-8")
{
	return run_show_in(maildir().db(), args, locale);
}

// The id of the thread of Plans, as vek show's JSON gives it.
const std::string&
thread_id()
{
	static const std::string id = [] {
		const auto shown = run_show({"--entire-thread", "--format=json", "rootword"});
		g_assert_cmpint(shown.status, ==, ExitShown);
		constexpr std::string_view Member = "[{\"thread\":\"";
		g_assert_true(g_str_has_prefix(shown.out.c_str(), Member.data()));
		const auto end = shown.out.find('"', Member.size());
		g_assert_true(end != std::string::npos);
		return shown.out.substr(Member.size(), end - Member.size());
	}();
	return id;
}

struct ShowRow {
	const char* name;
	std::vector<std::string> args;
	std::string out; // "ROOT" stands for the Maildir's path
	int status;
	const char* error; // in standard error, or nullptr
};

// The bytes of a literal, NULs included.
template <size_t N>
std::string
bytes(const char (&text)[N])
{
	return std::string{text, N - 1};
}

const ShowRow show_rows[] = {
	// Encoded words decoded; an escape in a header or the text shown as
	// one, tabs and line ends kept.
	{"text-controls",
         {"uniword"},
         "Path: ROOT/cur/1:2,S\n"
         "From: Jürgen <j@example.com>\n"
         "To: Bob <bob@example.org>\n"
         "Cc: Carol <carol@example.net>\n"
         "Date: Mon, 15 Jan 2024 10:30:00 +0000\n"
         "Subject: Colour \\x1b[31m red\n"
         "\n"
         "Line one\ttabbed: uniword\n"
         "Bell \\x07 and clear \\x1b[2J end\n",
         ExitShown,
         nullptr},
	{"attachment-listed",
         {"attachword"},
         "Path: ROOT/cur/2:2,S\n"
         "From: Alice <alice@example.com>\n"
         "To: Bob <bob@example.org>\n"
         "Date: Tue, 16 Jan 2024 10:30:00 +0000\n"
         "Subject: Data\n"
         "\n"
         "See the attachment: attachword.\n"
         "\n"
         "Parts:\n"
         "[2] application/octet-stream data.bin (attachment)\n",
         ExitShown,
         nullptr},
	// The plain half shown, the HTML half listed for --part.
	{"alternative",
         {"altword"},
         "Path: ROOT/cur/3:2,S\n"
         "From: Alice <alice@example.com>\n"
         "To: Bob <bob@example.org>\n"
         "Date: Wed, 17 Jan 2024 10:30:00 +0000\n"
         "Subject: Choice\n"
         "\n"
         "The plain half: altword.\n"
         "\n"
         "Parts:\n"
         "[2] text/html\n",
         ExitShown,
         nullptr},
	{"html-as-text",
         {"htmlword"},
         "Path: ROOT/new/4\n"
         "From: News <news@example.com>\n"
         "To: Bob <bob@example.org>\n"
         "Date: Thu, 18 Jan 2024 10:30:00 +0000\n"
         "Subject: Letter\n"
         "\n"
         "Fish & chips: htmlword\n",
         ExitShown,
         nullptr},
	// A part's decoded bytes, NUL and all; the HTML half as it is.
	{"part-bytes",
         {"--part=2", "attachword"},
         bytes("\0\x01"
               "binary\xff\n"),
         ExitShown,
         nullptr},
	// The line end before a boundary belongs to the boundary.
	{"part-text", {"--part=2", "altword"}, "<p>The <b>HTML</b> half.</p>", ExitShown, nullptr},
	{"part-missing", {"--part=3", "altword"}, "", ExitTrouble, "has no part 3, only 2"},
	{"part-zero", {"--part=0", "altword"}, "", ExitTrouble, "--part counts from 1"},
	{"part-of-many",
         {"--part=1", "bulkword", "--limit=2"},
         "",
         ExitTrouble,
         "--part takes one message, and 2 match"},
	{"raw", {"--raw", "htmlword"}, mails[3].text, ExitShown, nullptr},
	{"raw-with-format",
         {"--raw", "--format=json", "htmlword"},
         "",
         ExitTrouble,
         "--raw writes bytes, in no format"},
	// More messages than are shown unasked: refused, unless limited.
	{"too-many", {"bulkword"}, "", ExitTrouble, "more than 20 messages match; --limit=N"},
	{"limited",
         {"--limit=1", "bulkword"},
         "Path: ROOT/cur/bulk20:2,S\n"
         "From: Bulk <bulk@example.com>\n"
         "Date: Mon, 01 Jan 2024 00:00:20 +0000\n"
         "Subject: Bulk 20\n"
         "\n"
         "bulkword\n",
         ExitShown,
         nullptr},
	// A message of two files once, from the first of them, with both.
	{"twins",
         {"twinword"},
         "Path: ROOT/cur/twin:2,S\n"
         "Path: ROOT/new/twin\n"
         "From: Twin <twin@example.com>\n"
         "Date: Fri, 19 Jan 2024 10:30:00 +0000\n"
         "Subject: Twins\n"
         "\n"
         "twinword\n",
         ExitShown,
         nullptr},
	{"none", {"nosuchword"}, "", ExitNone, nullptr},
	{"bad-format",
         {"--format=xml", "uniword"},
         "",
         ExitTrouble,
         "vek show: --format is text or json"},
	{"no-query", {}, "", ExitTrouble, "vek show: no query given"},
};

// text with ROOT as the Maildir's path and THREAD as the id of the
// thread of Plans.
std::string
filled(std::string text)
{
	for (const auto& [name, value] :
	     {std::pair<std::string, std::string>{"ROOT", maildir().root()},
	      {"THREAD", thread_id()}})
		for (size_t at; (at = text.find(name)) != std::string::npos;)
			text.replace(at, name.size(), value);
	return text;
}

void
check_shown(const Shown& shown, const std::string& out, int status, const char* error)
{
	const auto expected = filled(out);
	g_assert_cmpint(shown.status, ==, status);
	g_assert_cmpstr(shown.out.c_str(), ==, expected.c_str());
	g_assert_cmpuint(shown.out.size(), ==, expected.size());
	g_assert_true(shown.out == expected);
	if (error)
		g_assert_nonnull(strstr(shown.err.c_str(), error));
}

void
test_show(gconstpointer data)
{
	const auto& row = *static_cast<const ShowRow*>(data);
	check_shown(run_show(row.args), row.out, row.status, row.error);
}

struct ThreadRow {
	const char* name;
	std::vector<std::string> args; // THREAD as in filled()
	const char* locale;
	const char* out;
	int status;
	const char* error;
};

// The thread of Plans as the text form draws it, in UTF-8 or ASCII, with
// the matches marked; Ben's reply once, with both its files.
#define PLANS_THREAD(BRANCH, LINE, LAST, MATCHED, T1, T2, T3, T4)                                  \
	"Thread THREAD: 4 messages, " MATCHED " matched\n"                                         \
	"\n"                                                                                       \
	"[1/4" T1 "] Ann <ann@example.com>\n"                                                      \
	"Path: ROOT/cur/t1:2,S\n"                                                                  \
	"From: Ann <ann@example.com>\n"                                                            \
	"Date: Thu, 01 Feb 2024 10:00:00 +0000\n"                                                  \
	"Subject: Plans\n"                                                                         \
	"\n"                                                                                       \
	"rootword\n"                                                                               \
	"\n" BRANCH "[2/4" T2 "] Ben <ben@example.com>\n"                                          \
	"Path: ROOT/archive/cur/t2:2,S\n"                                                          \
	"Path: ROOT/cur/t2:2,S\n"                                                                  \
	"From: Ben <ben@example.com>\n"                                                            \
	"Date: Fri, 02 Feb 2024 10:00:00 +0000\n"                                                  \
	"Subject: Re: Plans\n"                                                                     \
	"\n"                                                                                       \
	"replyword\n"                                                                              \
	"\n" LINE LAST "[3/4" T3 "] Ann <ann@example.com>\n"                                       \
	"Path: ROOT/cur/t4:2,S\n"                                                                  \
	"From: Ann <ann@example.com>\n"                                                            \
	"Date: Sun, 04 Feb 2024 10:00:00 +0000\n"                                                  \
	"Subject: Re: Plans\n"                                                                     \
	"\n"                                                                                       \
	"deepword\n"                                                                               \
	"\n" LAST "[4/4" T4 "] Cy <cy@example.com>\n"                                              \
	"Path: ROOT/cur/t3:2,S\n"                                                                  \
	"From: Cy <cy@example.com>\n"                                                              \
	"Date: Sat, 03 Feb 2024 10:00:00 +0000\n"                                                  \
	"Subject: Re: Plans\n"                                                                     \
	"\n"                                                                                       \
	"otherword\n"

const ThreadRow thread_rows[] = {
	{"text",
         {"--entire-thread", "replyword"},
         "C.UTF-8",
         PLANS_THREAD("├─ ", "│ ", "└─ ", "1", "", " match", "", ""),
         ExitShown,
         nullptr},
	{"ascii",
         {"--entire-thread", "replyword"},
         "C",
         PLANS_THREAD("|- ", "| ", "`- ", "1", "", " match", "", ""),
         ExitShown,
         nullptr},
	// Two matches of one thread show it once.
	{"two-matches",
         {"--entire-thread", "rootword or otherword"},
         "C.UTF-8",
         PLANS_THREAD("├─ ", "│ ", "└─ ", "2", " match", "", "", " match"),
         ExitShown,
         nullptr},
	// thread:ID matches every message of it.
	{"by-id",
         {"--entire-thread", "thread:THREAD"},
         "C.UTF-8",
         PLANS_THREAD("├─ ", "│ ", "└─ ", "4", " match", " match", " match", " match"),
         ExitShown,
         nullptr},
	// The bound counts matches: one match of a thread of 21 is shown, 21
        // matches are not.
	{"too-many",
         {"--entire-thread", "bulkword"},
         "C.UTF-8",
         "",
         ExitTrouble,
         "more than 20 messages match (a thread counts its matches, not all its messages)"},
	{"with-part",
         {"--entire-thread", "--part=1", "replyword"},
         "C.UTF-8",
         "",
         ExitTrouble,
         "--part takes one message, not a thread"},
	{"none", {"--entire-thread", "nosuchword"}, "C.UTF-8", "", ExitNone, nullptr},
};

void
test_thread(gconstpointer data)
{
	const auto& row = *static_cast<const ThreadRow*>(data);
	std::vector<std::string> args;
	for (const auto& arg : row.args)
		args.push_back(filled(arg));
	check_shown(run_show(args, row.locale), row.out, row.status, row.error);
}

// One match of a thread larger than vek show shows unasked: the whole
// thread, each message once.
void
test_large_thread()
{
	const auto shown = run_show({"--entire-thread", "msgid:bulk3@example.com"});
	g_assert_cmpint(shown.status, ==, ExitShown);
	g_assert_true(g_str_has_prefix(shown.out.c_str(), "Thread "));
	g_assert_nonnull(strstr(shown.out.c_str(), ": 21 messages, 1 matched\n"));
	g_assert_nonnull(strstr(shown.out.c_str(), "[4/21 match] Bulk <bulk@example.com>\n"));
	size_t paths = 0;
	for (size_t at = 0; (at = shown.out.find("\nPath: ", at)) != std::string::npos; ++at)
		++paths;
	g_assert_cmpuint(paths, ==, BulkMessages);
}

// The JSON of messages of every kind is valid under its schema, and holds
// what the text form leaves out.
void
test_json()
{
	const auto shown = run_show(
		{"--format=json", "uniword or attachword or altword or htmlword or twinword"});
	g_assert_cmpint(shown.status, ==, ExitShown);
	const auto twins = filled("\"files\":[\"ROOT/cur/twin:2,S\",\"ROOT/new/twin\"]");
	g_assert_nonnull(strstr(shown.out.c_str(), twins.c_str()));
	for (const char* member :
	     {"\"in-reply-to\":\"parent@example.com\"",
	      "\"references\":[\"root@example.com\",\"parent@example.com\"]",
	      "\"cc\":\"Carol <carol@example.net>\"", "\"date\":\"2024-01-15T10:30:00Z\"",
	      "{\"part\":2,\"type\":\"application/octet-stream\",\"filename\":\"data.bin\","
	      "\"attachment\":true,\"text\":null}"})
		g_assert_nonnull(strstr(shown.out.c_str(), member));
	VekTest::check_json_schema(shown.out, "vek-show.schema.json", false);
}

// The JSON of a thread is its tree, valid under the schema.
void
test_thread_json()
{
	const auto shown = run_show({"--entire-thread", "--format=json", "replyword"});
	g_assert_cmpint(shown.status, ==, ExitShown);
	const auto expected = filled(
		"[{\"thread\":\"THREAD\",\"total\":4,\"matched\":1,\"messages\":[{\"path\":"
		"\"ROOT/cur/t1:2,S\"");
	g_assert_true(g_str_has_prefix(shown.out.c_str(), expected.c_str()));
	for (const char* member :
	     {"\"files\":[\"ROOT/archive/cur/t2:2,S\",\"ROOT/cur/t2:2,S\"],\"parts\":[{\"part\":1,"
	      "\"type\":\"text/plain\",\"filename\":null,\"attachment\":false,\"text\":"
	      "\"replyword\\n\"}],\"matched\":true,\"depth\":1,\"children\":[{\"path\":\"ROOT/cur/"
	      "t4:2,S\"",
	      "\"matched\":false,\"depth\":2,\"children\":[]}]},{\"path\":\"ROOT/cur/t3:2,S\"",
	      "\"matched\":false,\"depth\":1,\"children\":[]}]}]}]\n"}) {
		const auto text = filled(member);
		g_assert_nonnull(strstr(shown.out.c_str(), text.c_str()));
	}
	VekTest::check_json_schema(shown.out, "vek-show.schema.json", false);
}

// A message whose file went since the index was made: what the index holds
// of it is shown, in its place in the thread, and the trouble said.
void
test_unreadable()
{
	const VekTest::MailDir gone{
		"test-vek-show-gone",
		{{"cur/t1:2,S", thread_mails[0].text}, {"cur/t2:2,S", plans_reply}}};
	g_assert_cmpint(g_unlink((gone.root() + "/cur/t1:2,S").c_str()), ==, 0);
	const auto shown = run_show_in(gone.db(), {"--entire-thread", "replyword"}, "C.UTF-8");
	g_assert_cmpint(shown.status, ==, ExitTrouble);
	const auto missing = gone.root() + "/cur/t1:2,S";
	g_assert_nonnull(strstr(shown.err.c_str(), ("cannot read " + missing).c_str()));
	const auto expected = "[1/2] Ann <ann@example.com>\n"
	                      "Path: " +
	                      missing +
	                      "\n"
	                      "From: Ann <ann@example.com>\n"
	                      "Date: Thu, 01 Feb 2024 10:00:00 +0000\n"
	                      "Subject: Plans\n"
	                      "\n└─ [2/2 match] Ben <ben@example.com>\n";
	g_assert_nonnull(strstr(shown.out.c_str(), expected.c_str()));
	g_assert_nonnull(strstr(shown.out.c_str(), "\nreplyword\n"));
}

// Longer than any thread of real mail: a recursion per reply would need
// far more stack than ChainStackBytes.
constexpr int ChainLength = 10000;
constexpr rlim_t ChainStackBytes = 256 * 1024;

// A chain of replies, each answering the one before, shown as text and
// as JSON within a stack that a recursion per reply would overflow.
void
test_chain()
{
#ifdef VEK_TEST_ASAN
	g_test_skip("AddressSanitizer's stack frames are larger than the bound");
	return;
#endif
	std::vector<VekTest::MailFile> files;
	for (int i = 0; i < ChainLength; ++i) {
		const auto n = std::to_string(i);
		files.push_back({"cur/c" + n + ":2,S",
		                 "From: Chain <chain@example.com>\nSubject: Chain\nMessage-ID: <c" +
		                         n + "@example.com>\n" +
		                         (i == 0 ? ""
		                                 : "In-Reply-To: <c" + std::to_string(i - 1) +
		                                           "@example.com>\n") +
		                         "Date: Mon, 01 Jan 2024 00:00:00 +0000\n\nlink" + n +
		                         "\n"});
	}
	const VekTest::MailDir chain{"test-vek-show-chain", files};
	const auto last = "msgid:c" + std::to_string(ChainLength - 1) + "@example.com";
	const auto text = run_show_in(chain.db(), {"--entire-thread", last}, "C.UTF-8",
	                              ChainStackBytes);
	g_assert_cmpstr(text.err.c_str(), ==, "");
	g_assert_cmpint(text.status, ==, ExitShown);
	const auto deepest = "└─ (depth " + std::to_string(ChainLength - 1) + ") [" +
	                     std::to_string(ChainLength) + "/" + std::to_string(ChainLength) +
	                     " match] Chain <chain@example.com>\n";
	g_assert_nonnull(strstr(text.out.c_str(), deepest.c_str()));

	const auto json = run_show_in(chain.db(), {"--entire-thread", "--format=json", last},
	                              "C.UTF-8", ChainStackBytes);
	g_assert_cmpint(json.status, ==, ExitShown);
	const auto member = "\"matched\":true,\"depth\":" + std::to_string(ChainLength - 1) +
	                    ",\"children\":[]}";
	g_assert_nonnull(strstr(json.out.c_str(), member.c_str()));
}

// vek find's JSON of a reply carries what the index keeps of its thread,
// as vek show reads it from the file.
void
test_find_json()
{
	const auto ran = VekTest::run({VekTest::env("VEK"), "find", "--db=" + maildir().db(),
	                               "--format=json", "uniword"});
	g_assert_cmpint(ran.status, ==, ExitShown);
	for (const char* member :
	     {"\"cc\":\"Carol <carol@example.net>\"", "\"in-reply-to\":\"parent@example.com\"",
	      "\"references\":[\"root@example.com\",\"parent@example.com\"]"})
		g_assert_nonnull(strstr(ran.out.c_str(), member));
	VekTest::check_json_schema(ran.out, "vek-find.schema.json", true);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/show/form", show_rows, test_show);
	g_test_add_func("/show/json", test_json);
	Vek::add_rows("/show/thread", thread_rows, test_thread);
	g_test_add_func("/show/thread-large", test_large_thread);
	g_test_add_func("/show/thread-json", test_thread_json);
	g_test_add_func("/show/thread-chain", test_chain);
	g_test_add_func("/show/thread-unreadable", test_unreadable);
	g_test_add_func("/show/find-json", test_find_json);
	return g_test_run();
}
