// Tests of the index reader: a search that meets the database changed by a
// running index reopens it and runs again, a bounded number of times.
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>
#include <xapian.h>

#include "vek-database.hh"
#include "vek-schema.hh"

using namespace Vek::Search;

namespace {

// A scratch index of vek's schema, removed with the object.
struct ScratchIndex {
	ScratchIndex()
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-database-XXXXXX", &err);
		g_assert_no_error(err);
		dir = made;
		db = dir + "/db";
		Xapian::WritableDatabase writer{db, Xapian::DB_CREATE_OR_OVERWRITE};
		writer.set_metadata(std::string{SchemaKey}, std::string{SchemaVersion});
		writer.set_metadata(std::string{MaildirKey}, "/mail");
		writer.add_document(Xapian::Document{});
		writer.commit();
	}
	ScratchIndex(const ScratchIndex&) = delete;
	~ScratchIndex()
	{
		g_autofree char* quoted = g_shell_quote(dir.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}

	std::string dir;
	std::string db;
};

} // namespace

// The second attempt sees what was committed after the reader opened.
static void
test_reopens()
{
	const ScratchIndex index;
	IndexReader reader{{index.db}};
	g_assert_cmpstr(reader.shards().front().maildir.c_str(), ==, "/mail");
	{
		Xapian::WritableDatabase writer{index.db, Xapian::DB_OPEN};
		writer.add_document(Xapian::Document{});
		writer.commit();
	}
	int calls = 0;
	const auto count = reader.with_reopens([&](int attempt) {
		g_assert_cmpint(attempt, ==, calls++);
		if (attempt == 0)
			throw Xapian::DatabaseModifiedError{"changed"};
		return reader.db().get_doccount();
	});
	g_assert_cmpint(calls, ==, 2);
	g_assert_cmpuint(count, ==, 2);
}

// A database that keeps changing ends the search after MaxReopens tries.
static void
test_gives_up()
{
	const ScratchIndex index;
	IndexReader reader{{index.db}};
	int calls = 0;
	bool raised = false;
	try {
		reader.with_reopens([&](int) -> int {
			++calls;
			throw Xapian::DatabaseModifiedError{"changed"};
		});
	} catch (const OpenError& err) {
		g_assert_true(err.kind == OpenError::Kind::Changing);
		g_assert_nonnull(strstr(err.what(), "kept changing"));
		raised = true;
	}
	g_assert_true(raised);
	g_assert_cmpint(calls, ==, MaxReopens + 1);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/database/reopens", test_reopens);
	g_test_add_func("/database/gives-up", test_gives_up);
	return g_test_run();
}
