// Tests of the document record: what the indexer stores comes back whole.
#include <glib.h>

#include "test-support.hh"
#include "vek-record.hh"

using namespace Vek::Search;

// Encodes one record with every field set, decodes it and compares field by field. Most fields
// must come back as given, but line breaks in the subject and cc come back as blanks.
static void
test_round_trip()
{
	// The values are matched to members by position: path, folder, msgid, date, from, to, subject,
	// flags, size, cc, in_reply_to, references, tags. A member added in between shifts the rest.
	const Record in{"a/cur/1:2,S", "/a",          "id@x", 1600000000, "Al <al@x>",
	                "b@y",         "line\nbreak", "seen", 1234,       "C <c@z>,\r\n D <d@z>",
	                "up@x",        "root@x up@x", "inbox work"};
	Record out;
	g_assert_true(decode_record(encode_record(in), out));
	g_assert_cmpstr(out.tags.c_str(), ==, "inbox work");
	g_assert_cmpstr(out.path.c_str(), ==, in.path.c_str());
	g_assert_cmpstr(out.folder.c_str(), ==, "/a");
	g_assert_cmpstr(out.msgid.c_str(), ==, "id@x");
	g_assert_cmpint(out.date, ==, in.date);
	g_assert_cmpstr(out.from.c_str(), ==, in.from.c_str());
	g_assert_cmpstr(out.to.c_str(), ==, "b@y");
	g_assert_cmpstr(out.subject.c_str(), ==, "line break");
	g_assert_cmpstr(out.flags.c_str(), ==, "seen");
	g_assert_cmpuint(out.size, ==, 1234);
	// Each of CR and LF becomes one blank and runs are not merged, so "\r\n " gives three blanks.
	g_assert_cmpstr(out.cc.c_str(), ==, "C <c@z>,   D <d@z>");
	g_assert_cmpstr(out.in_reply_to.c_str(), ==, "up@x");
	g_assert_cmpstr(out.references.c_str(), ==, "root@x up@x");
}

// A file name may hold any byte but NUL and "/": the record gives path
// and folder back to the byte, whatever looks like an escape in them.
namespace {
struct NameRow {
	const char* name;
	const char* folder;
	const char* path;
};
} // namespace

static const NameRow name_rows[] = {
	{"newline", "/a\nb", "a\nb/cur/1:2,S"},
	{"carriage-return", "", "cur/1\r\n:2,S"},
	{"backslashes", "/a\\nb\\", "a\\nb\\/cur/1\\r:2,S\\"},
	{"controls", "/\033]0;title\007", "\033]0;title\007/new/\t\x9b" "2J"},
};

static void
test_names_kept(gconstpointer data)
{
	const auto& row = *static_cast<const NameRow*>(data);
	// The backslashes in from and subject check that these fields too keep "\\n" as two
	// characters, not a line break.
	const Record in{row.path, row.folder, "id@x", 1, "a\\b", "", "s\\n", "seen", 2, ""};
	const std::string encoded = encode_record(in);
	Record out;
	g_assert_true(decode_record(encoded, out));
	g_assert_cmpstr(out.path.c_str(), ==, row.path);
	g_assert_cmpstr(out.folder.c_str(), ==, row.folder);
	g_assert_cmpstr(out.from.c_str(), ==, "a\\b");
	g_assert_cmpstr(out.subject.c_str(), ==, "s\\n");
	// A line break in path or folder that leaked into the record would shift the fields after it.
	g_assert_cmpuint(out.size, ==, 2);
}

static void
test_garbage_refused()
{
	Record out;
	// The first three lack the lines of a record; the last two have a backslash at the end of the
	// first line, and one before an x.
	for (const char* data : {"", "a\nb\n", "no newline at all",
	                         "a\\\n\n\n\n\n\n\n0\n0\n", "a\\x\n\n\n\n\n\n\n0\n0\n"})
		g_assert_false(decode_record(data, out));
	// Bytes after a whole record make it refused too.
	g_assert_false(decode_record(encode_record(Record{}) + "extra", out));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/record/round-trip", test_round_trip);
	g_test_add_func("/record/garbage-refused", test_garbage_refused);
	Vek::add_rows("/record/names-kept", name_rows, test_names_kept);
	return g_test_run();
}
