// Tests of the document record: what the indexer stores comes back whole.
#include <glib.h>

#include "vek-record.hh"

using namespace Vek::Search;

static void
test_round_trip()
{
	// The nine fields are given in the order of Record's members, so a reordering of the struct
	// has to be followed here.
	const Record in{"a/cur/1:2,S", "/a", "id@x", 1600000000, "Al <al@x>",
	                "b@y", "line\nbreak", "seen", 1234};
	Record out;
	g_assert_true(decode_record(encode_record(in), out));
	g_assert_cmpstr(out.path.c_str(), ==, in.path.c_str());
	g_assert_cmpstr(out.folder.c_str(), ==, "/a");
	g_assert_cmpstr(out.msgid.c_str(), ==, "id@x");
	g_assert_cmpint(out.date, ==, in.date);
	g_assert_cmpstr(out.from.c_str(), ==, in.from.c_str());
	g_assert_cmpstr(out.to.c_str(), ==, "b@y");
	// The newline in the subject comes back as a blank, so this field is compared with a literal
	// and not with in.subject.
	g_assert_cmpstr(out.subject.c_str(), ==, "line break");
	g_assert_cmpstr(out.flags.c_str(), ==, "seen");
	g_assert_cmpuint(out.size, ==, 1234);
}

static void
test_garbage_refused()
{
	Record out;
	for (const char* data : {"", "a\nb\n", "no newline at all"})
		g_assert_false(decode_record(data, out));
	// A default record encodes to something complete, so the text after it is what must be
	// refused: trailing data is an error, not ignored.
	g_assert_false(decode_record(encode_record(Record{}) + "extra", out));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/record/round-trip", test_round_trip);
	g_test_add_func("/record/garbage-refused", test_garbage_refused);
	return g_test_run();
}
