// Tests of vek address over a small Maildir of its own: each address once
// whatever its case, most frequent first, the name of its newest message
// that has one, in each form and for each side of the messages.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-json-schema.hh"
#include "test-mail-dir.hh"
#include "test-programs.hh"
#include "test-support.hh"

namespace {

constexpr int ExitListed = 0;
constexpr int ExitNone = 1;
constexpr int ExitTrouble = 2;

// Oldest first. Bob is written three ways, Alice two, Eve's name holds a
// tab in an encoded word; Eve's message is in two files, one message.
const std::vector<VekTest::MailFile> mails = {
	{"cur/1:2,S", "From: Alice <alice@example.com>\n"
                      "To: Bob <bob@example.org>, Carol <carol@example.net>\n"
                      "Date: Mon, 15 Jan 2024 10:00:00 +0000\n"
                      "Subject: One\n"
                      "\n"
                      "addrword\n"},
	{"cur/2:2,S", "From: ALICE@example.com\n"
                      "To: Bob Builder <BOB@example.org>\n"
                      "Date: Tue, 16 Jan 2024 10:00:00 +0000\n"
                      "Subject: Two\n"
                      "\n"
                      "addrword\n"},
	{"cur/3:2,S", "From: =?UTF-8?Q?Eve=09Tab?= <eve@example.com>\n"
                      "To: bob@example.org\n"
                      "Date: Wed, 17 Jan 2024 10:00:00 +0000\n"
                      "Subject: Three\n"
                      "\n"
                      "addrword\n"},
	{"new/3", "From: =?UTF-8?Q?Eve=09Tab?= <eve@example.com>\n"
                  "To: bob@example.org\n"
                  "Date: Wed, 17 Jan 2024 10:00:00 +0000\n"
                  "Subject: Three\n"
                  "\n"
                  "addrword\n"},
};

const VekTest::MailDir&
scratch()
{
	static const VekTest::MailDir made{"test-vek-address", mails};
	return made;
}

VekTest::Ran
run_address(const std::vector<std::string>& args)
{
	VekTest::Argv argv{VekTest::env("VEK"), "address", "--db=" + scratch().db()};
	argv.insert(argv.end(), args.begin(), args.end());
	const auto ran = VekTest::run(argv, {"LC_ALL=C.UTF-8"});
	g_assert_cmpint(ran.status, >=, 0);
	return ran;
}

struct AddressRow {
	const char* name;
	std::vector<std::string> args;
	const char* out;
	int status;
	const char* error; // in standard error, or nullptr
};

const AddressRow address_rows[] = {
	{"all",
         {"addrword"},
         "Bob Builder <bob@example.org>\n"
         "Alice <ALICE@example.com>\n"
         "Carol <carol@example.net>\n"
         "Eve Tab <eve@example.com>\n",
         ExitListed,
         nullptr},
	{"sender",
         {"--output=sender", "addrword"},
         "Alice <ALICE@example.com>\n"
         "Eve Tab <eve@example.com>\n",
         ExitListed,
         nullptr},
	{"recipients",
         {"--output=recipients", "addrword"},
         "Bob Builder <bob@example.org>\n"
         "Carol <carol@example.net>\n",
         ExitListed,
         nullptr},
	// A word for the user first, then address and name by a tab; the tab
        // of a name is a blank.
	{"mutt",
         {"--format=mutt", "--output=sender", "addrword"},
         "vek address: 2 addresses\n"
         "ALICE@example.com\tAlice\n"
         "eve@example.com\tEve Tab\n",
         ExitListed,
         nullptr},
	{"json",
         {"--format=json", "--output=recipients", "addrword"},
         "[{\"name\":\"Bob Builder\",\"address\":\"bob@example.org\",\"count\":3},"
         "{\"name\":\"Carol\",\"address\":\"carol@example.net\",\"count\":1}]\n",
         ExitListed,
         nullptr},
	// Counted once per message, not per file
	{"json-senders",
         {"--format=json", "--output=sender", "addrword"},
         "[{\"name\":\"Alice\",\"address\":\"ALICE@example.com\",\"count\":2},"
         "{\"name\":\"Eve\\tTab\",\"address\":\"eve@example.com\",\"count\":1}]\n",
         ExitListed,
         nullptr},
	{"none", {"nosuchword"}, "", ExitNone, nullptr},
	{"bad-output",
         {"--output=cc", "addrword"},
         "",
         ExitTrouble,
         "vek address: --output is sender, recipients or all, not 'cc'"},
	{"no-query", {}, "", ExitTrouble, "vek address: no query given"},
};

void
test_address(gconstpointer data)
{
	const auto& row = *static_cast<const AddressRow*>(data);
	const auto ran = run_address(row.args);
	g_assert_cmpstr(ran.out.c_str(), ==, row.out);
	g_assert_cmpint(ran.status, ==, row.status);
	if (row.error)
		g_assert_nonnull(strstr(ran.err.c_str(), row.error));
}

// The JSON of every address, a name with a control character among them,
// is valid under its schema.
void
test_json_schema()
{
	const auto ran = run_address({"--format=json", "addrword"});
	g_assert_cmpint(ran.status, ==, ExitListed);
	VekTest::check_json_schema(ran.out, "vek-address.schema.json", false);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/address/form", address_rows, test_address);
	g_test_add_func("/address/json-schema", test_json_schema);
	return g_test_run();
}
