// Tests of vek show over a small Maildir of its own, indexed by vek index:
// the text form with decoded headers and hostile control characters, the
// list of parts, a part's bytes, the file, JSON against its schema, and the
// bound on how many messages a query may show.
#include <string>
#include <vector>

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

// The messages, and more of bulk word than vek show shows unasked.
std::vector<VekTest::MailFile>
all_mails()
{
	auto files = mails;
	for (int i = 0; i < BulkMessages; ++i) {
		const auto n = std::to_string(i);
		files.push_back({"cur/bulk" + n + ":2,S",
		                 "From: Bulk <bulk@example.com>\nSubject: Bulk " + n +
		                         "\nMessage-ID: <bulk" + n +
		                         "@example.com>\nDate: Mon, 01 Jan 2024 00:00:" +
		                         (i < 10 ? "0" : "") + n + " +0000\n\nbulkword\n"});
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

Shown
run_show(const std::vector<std::string>& args)
{
	std::vector<const char*> argv{nullptr, "show"};
	const auto program = VekTest::env("VEK");
	argv[0] = program.c_str();
	const auto db_option = "--db=" + maildir().db();
	argv.push_back(db_option.c_str());
	for (const auto& arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);
	g_autoptr(GSubprocessLauncher)
		launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
			G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
	g_subprocess_launcher_setenv(launcher, "TZ", "UTC", TRUE);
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
	{"none", {"nosuchword"}, "", ExitNone, nullptr},
	{"bad-format",
         {"--format=xml", "uniword"},
         "",
         ExitTrouble,
         "vek show: --format is text or json"},
	{"no-query", {}, "", ExitTrouble, "vek show: no query given"},
};

void
test_show(gconstpointer data)
{
	const auto& row = *static_cast<const ShowRow*>(data);
	const auto shown = run_show(row.args);
	std::string expected = row.out;
	for (size_t at; (at = expected.find("ROOT")) != std::string::npos;)
		expected.replace(at, 4, maildir().root());
	g_assert_cmpint(shown.status, ==, row.status);
	g_assert_cmpstr(shown.out.c_str(), ==, expected.c_str());
	g_assert_cmpuint(shown.out.size(), ==, expected.size());
	g_assert_true(shown.out == expected);
	if (row.error)
		g_assert_nonnull(strstr(shown.err.c_str(), row.error));
}

// The JSON of messages of every kind is valid under its schema, and holds
// what the text form leaves out.
void
test_json()
{
	const auto shown = run_show(
		{"--format=json", "uniword or attachword or altword or htmlword"});
	g_assert_cmpint(shown.status, ==, ExitShown);
	for (const char* member :
	     {"\"in-reply-to\":\"parent@example.com\"",
	      "\"references\":[\"root@example.com\",\"parent@example.com\"]",
	      "\"cc\":\"Carol <carol@example.net>\"", "\"date\":\"2024-01-15T10:30:00Z\"",
	      "{\"part\":2,\"type\":\"application/octet-stream\",\"filename\":\"data.bin\","
	      "\"attachment\":true,\"text\":null}"})
		g_assert_nonnull(strstr(shown.out.c_str(), member));
	VekTest::check_json_schema(shown.out, "vek-show.schema.json", false);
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
	g_test_add_func("/show/find-json", test_find_json);
	return g_test_run();
}
