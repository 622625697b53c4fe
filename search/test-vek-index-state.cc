// Tests of the state file of an index: what a run writes, the next reads
// back whole; anything but a whole state of this format and schema is no
// state; and the database's stamp follows its every commit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-support.hh"
#include "vek-index-state.hh"

using namespace Vek::Search;

namespace {

// A scratch directory, removed with the object.
struct ScratchDir {
	ScratchDir()
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-index-state-XXXXXX", &err);
		g_assert_no_error(err);
		path = made;
	}
	ScratchDir(const ScratchDir&) = delete;
	~ScratchDir()
	{
		g_autofree char* quoted = g_shell_quote(path.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}
	std::string operator/(const char* name) const { return path + "/" + name; }

	std::string path;
};

std::string
read_text(const std::string& path)
{
	g_autofree char* text = nullptr;
	gsize len = 0;
	g_assert_true(g_file_get_contents(path.c_str(), &text, &len, nullptr));
	return {text, len};
}

void
write_text(const std::string& path, const std::string& text)
{
	g_assert_true(g_file_set_contents(path.c_str(), text.data(),
	                                  static_cast<gssize>(text.size()), nullptr));
}

// Compares two texts, which live as long as the comparison does.
void
assert_text(const std::string& got, const std::string& expected)
{
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

IndexState
sample_state()
{
	return {"/home/pat/Mail", 23,
	        {{"", false, "1:1600000000.000000001"},
	         {"cur", true, "2:1600000000.000000002"},
	         {"new", true, ""}, // not trusted: read again
	         {"archive 2024", false, "3:1600000000.000000003"}},
	        "XAPIANDB 4:1.2:13 main.0 5:1.3:89"};
}

} // namespace

static void
test_round_trip()
{
	const ScratchDir dir;
	const IndexState written = sample_state();
	g_assert_true(write_index_state(dir.path, written));
	g_assert_false(g_file_test((dir / StateTempName).c_str(), G_FILE_TEST_EXISTS));
	IndexState read;
	g_assert_true(read_index_state(dir.path, read));
	assert_text(read.maildir, written.maildir);
	g_assert_cmpuint(read.files, ==, written.files);
	assert_text(read.database, written.database);
	assert_text(encode_dir_stamps(read.dirs), encode_dir_stamps(written.dirs));
	g_assert_true(index_state_holds(dir.path, written));
	IndexState other = written;
	other.files = 24;
	g_assert_false(index_state_holds(dir.path, other));

	g_assert_true(remove_index_state(dir.path));
	g_assert_false(read_index_state(dir.path, read));
	g_assert_false(index_state_holds(dir.path, written));
	g_assert_true(remove_index_state(dir.path)); // none left is what was asked
}

// What a line cannot hold is not written: the state would say another
// Maildir.
static void
test_unwritable()
{
	const ScratchDir dir;
	IndexState state = sample_state();
	state.maildir = "/home/pat/two\nlines";
	g_assert_false(write_index_state(dir.path, state));
	g_assert_cmpint(errno, ==, EINVAL);
	g_assert_false(write_file_atomically(dir / "missing/file", "text"));
	g_assert_cmpint(errno, ==, ENOENT);
}

// A written state changed in one place: none of these is a state.
namespace {
struct DamageRow {
	const char* name;
	const char* from; // the first occurrence is replaced
	const char* to;
};
} // namespace

static const DamageRow damage_rows[] = {
	{"other-format", "vek index state 1\n", "vek index state 2\n"},
	{"other-schema", "\nschema ", "\nschema 0"},
	{"files-not-a-number", "\nfiles 23\n", "\nfiles 2x3\n"},
	{"files-negative", "\nfiles 23\n", "\nfiles -23\n"},
	{"files-empty", "\nfiles 23\n", "\nfiles \n"},
	{"files-too-large", "\nfiles 23\n", "\nfiles 99999999999999999999999\n"},
	{"maildir-empty", "\nmaildir /home/pat/Mail\n", "\nmaildir \n"},
	{"keys-out-of-order", "\nmaildir /home/pat/Mail\nfiles 23\n",
	 "\nfiles 23\nmaildir /home/pat/Mail\n"},
	{"no-dirs-line", "\ndirs\n", "\n"},
	{"cut-before-end", "\nend\n", "\n"},
	{"end-not-last", "\nend\n", "\nend\nM 9:9.9 more\n"},
	{"no-line-feed-at-end", "\nend\n", "\nend"},
	// Left out, its directory would look new to the scan.
	{"stamp-line-garbled", "\nM 2:1600000000.000000002 cur\n", "\nM cur\n"},
	{"stamp-line-unknown-kind", "\nM 2:1600000000.000000002 cur\n",
	 "\nX 2:1600000000.000000002 cur\n"},
};

static void
test_damaged(gconstpointer data)
{
	const auto* row = static_cast<const DamageRow*>(data);
	const ScratchDir dir;
	g_assert_true(write_index_state(dir.path, sample_state()));
	const std::string path = dir / StateName;
	std::string text = read_text(path);
	const auto at = text.find(row->from);
	g_assert_cmpuint(at, !=, std::string::npos);
	write_text(path, text.replace(at, std::string{row->from}.size(), row->to));
	IndexState read;
	g_assert_false(read_index_state(dir.path, read));
}

// The stamp changes with each commit of the main database, and there is
// none while the stub lists parts, or without a stub.
static void
test_database_stamp()
{
	const ScratchDir dir;
	assert_text(database_stamp(dir.path), "");
	const std::string main = dir / "main.0";
	Xapian::WritableDatabase db{main, Xapian::DB_CREATE};
	db.commit();
	write_text(dir / StubName, "glass main.0\n");
	const std::string first = database_stamp(dir.path);
	g_assert_cmpstr(first.c_str(), !=, "");
	assert_text(database_stamp(dir.path), first);

	db.add_document(Xapian::Document{});
	db.commit();
	g_assert_true(database_stamp(dir.path) != first);

	write_text(dir / StubName, "glass main.0\nglass part.0.0\n");
	assert_text(database_stamp(dir.path), "");
	write_text(dir / StubName, "glass ../elsewhere/main.0\n");
	assert_text(database_stamp(dir.path), "");
}

// A database of another backend (as a later Xapian may keep) is stamped and
// seen busy all the same, by its files and not by their names: the stamp
// follows a rewrite of any file that holds data, not an empty lock file
// made anew, and a lock on any file is a writer's.
struct BackendRow {
	const char* name;
	std::vector<const char*> files; // the first is empty, the others not
	const char* rewritten;
	const char* locked;
};

static const BackendRow backend_rows[] = {
	{"glass-names", {"flintlock", "iamglass", "postlist.glass"}, "iamglass", "flintlock"},
	{"other-names",
         {"lock.hny", "version.hny", "terms.hny", "docs.hny"},
         "docs.hny",
         "lock.hny"},
	{"lock-on-data", {"empty", "data"}, "data", "data"},
};

static void
test_other_backend(gconstpointer data)
{
	const auto& row = *static_cast<const BackendRow*>(data);
	const ScratchDir dir;
	const std::string main = dir / "main.0";
	g_assert_cmpint(g_mkdir(main.c_str(), 0700), ==, 0);
	write_text(dir / StubName, "auto main.0\n");
	g_assert_true(database_busy(dir.path)); // no files: no database
	assert_text(database_stamp(dir.path), "");
	for (size_t i = 0; i < row.files.size(); ++i)
		write_text(main + "/" + row.files[i], i == 0 ? "" : "data");
	const std::string first = database_stamp(dir.path);
	g_assert_cmpstr(first.c_str(), !=, "");
	g_assert_false(database_busy(dir.path));

	write_text(main + "/" + row.files[0], "");
	assert_text(database_stamp(dir.path), first);
	write_text(main + "/" + row.rewritten, "other data");
	g_assert_true(database_stamp(dir.path) != first);

	const int fd = open((main + "/" + row.locked).c_str(), O_RDWR | O_CLOEXEC);
	g_assert_cmpint(fd, >=, 0);
	struct flock lock {};
	lock.l_type = F_WRLCK;
	lock.l_whence = SEEK_SET;
	g_assert_cmpint(fcntl(fd, F_OFD_SETLK, &lock), ==, 0);
	g_assert_true(database_busy(dir.path));
	close(fd);
	g_assert_false(database_busy(dir.path));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/index-state/round-trip", test_round_trip);
	g_test_add_func("/index-state/unwritable", test_unwritable);
	Vek::add_rows("/index-state/damaged", damage_rows, test_damaged);
	g_test_add_func("/index-state/database-stamp", test_database_stamp);
	Vek::add_rows("/index-state/other-backend", backend_rows, test_other_backend);
	return g_test_run();
}
