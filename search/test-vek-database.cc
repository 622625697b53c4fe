// Tests of the index reader: a search that meets the database changed by a
// running index reopens it and runs again, a bounded number of times.
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-support.hh"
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

// Damage met while a writer commits is a block reused under the search:
// it is searched again. Damage where nothing changed is damage.
struct DamageRow {
	const char* name;
	bool committed; // between the damage and the reopen
	bool retried;
};

const DamageRow damage_rows[] = {
	{"while-committed", true, true},
	{"at-rest", false, false},
};

static void
test_damage(gconstpointer data)
{
	const auto& row = *static_cast<const DamageRow*>(data);
	const ScratchIndex index;
	IndexReader reader{{index.db}};
	int calls = 0;
	bool raised = false;
	try {
		reader.with_reopens([&](int attempt) {
			++calls;
			if (attempt == 0) {
				if (row.committed) {
					Xapian::WritableDatabase writer{index.db, Xapian::DB_OPEN};
					writer.add_document(Xapian::Document{});
					writer.commit();
				}
				throw Xapian::DatabaseCorruptError{"Expected block 11 to be level 1, not 0"};
			}
			return reader.db().get_doccount();
		});
	} catch (const Xapian::DatabaseCorruptError&) {
		raised = true;
	}
	g_assert_cmpint(calls, ==, row.retried ? 2 : 1);
	g_assert_true(raised == !row.retried);
}

// The scratch index moved into a database directory as vek index keeps
// it, as "main.0" with a stub; the directory.
static std::string
as_index_dir(const ScratchIndex& index)
{
	const std::string dir = index.dir + "/index";
	g_assert_cmpint(g_mkdir(dir.c_str(), 0700), ==, 0);
	g_assert_cmpint(g_rename(index.db.c_str(), (dir + "/main.0").c_str()), ==, 0);
	g_assert_true(
		g_file_set_contents((dir + "/XAPIANDB").c_str(), "glass main.0\n", -1, nullptr));
	return dir;
}

// A reopen reads the stub again: after a merge replaced the databases it
// listed and removed them, the reader sees the new ones.
static void
test_reopen_after_merge()
{
	const ScratchIndex index;
	const std::string dir = as_index_dir(index);
	IndexReader reader{{dir}};
	g_assert_cmpuint(reader.db().get_doccount(), ==, 1);
	{
		Xapian::Database{dir + "/main.0"}.compact(dir + "/main.1");
		Xapian::WritableDatabase merged{dir + "/main.1", Xapian::DB_OPEN};
		merged.add_document(Xapian::Document{});
		merged.commit();
	}
	g_assert_true(
		g_file_set_contents((dir + "/XAPIANDB").c_str(), "glass main.1\n", -1, nullptr));
	const std::string command = "rm -rf '" + dir + "/main.0'";
	g_assert_cmpint(system(command.c_str()), ==, 0);
	reader.reopen();
	g_assert_cmpuint(reader.db().get_doccount(), ==, 2);
}

// Stubs may nest MaxStubDepth deep, the last of them listing a database
// directory (whose own stub is that database); one more is a loop.
static void
test_stub_depth()
{
	const ScratchIndex index;
	const std::string dir = as_index_dir(index);
	std::string listed = dir;
	for (int depth = 1; depth <= MaxStubDepth + 1; ++depth) {
		const std::string stub = index.dir + "/stub" + std::to_string(depth);
		const std::string text = "auto " + listed + "\n";
		g_assert_true(g_file_set_contents(stub.c_str(), text.c_str(), -1, nullptr));
		listed = stub;
		if (depth <= MaxStubDepth) {
			const IndexReader reader{{stub}};
			g_assert_cmpuint(reader.db().get_doccount(), ==, 1);
			continue;
		}
		try {
			const IndexReader reader{{stub}};
			g_assert_not_reached();
		} catch (const OpenError& err) {
			g_assert_true(err.kind == OpenError::Kind::Invalid);
			g_assert_nonnull(strstr(err.what(), "nest more than"));
		}
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/database/reopens", test_reopens);
	g_test_add_func("/database/gives-up", test_gives_up);
	Vek::add_rows("/database/damage", damage_rows, test_damage);
	g_test_add_func("/database/reopen-after-merge", test_reopen_after_merge);
	g_test_add_func("/database/stub-depth", test_stub_depth);
	return g_test_run();
}
