// Tests of the database directory's checks: only a directory of the
// user's that no one else may write is taken, a link only when named or
// the user's own; and a path is resolved as far as it exists.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-db-dir.hh"

using namespace Vek::Search;

namespace {

// Another user, for the directories that are not the test's own.
constexpr uid_t Nobody = 65534;

// A scratch directory of this test.
struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-vek-db-dir-XXXXXX"} {}
};

// What the row's path "db" is made as, in a scratch directory.
enum class Made {
	Missing,
	Dir, // a directory of mode
	File,
	Link,       // a link to the directory "target" of mode
	OthersDir,  // a directory of mode that another user owns
	OthersLink, // another user's link to the test's directory "target"
};

struct DirRow {
	const char* name;
	Made made;
	mode_t mode;
	bool named;
	const char* problem; // a part of it, "" for none
};

const DirRow dir_rows[] = {
	{"missing", Made::Missing, 0, false, ""},
	{"own", Made::Dir, 0700, false, ""},
	{"readable-by-others", Made::Dir, 0755, false, ""},
	{"group-writable", Made::Dir, 0770, false, "others may write in it (mode 0770)"},
	{"world-writable", Made::Dir, 0777, false, "others may write in it (mode 0777)"},
	{"sticky-world-writable", Made::Dir, 01777, true, "others may write in it"},
	{"file", Made::File, 0600, true, "not a directory"},
	{"own-link", Made::Link, 0700, false, ""},
	{"own-link-named", Made::Link, 0700, true, ""},
	{"link-to-writable", Made::Link, 0777, true, "others may write"},
	{"others-dir", Made::OthersDir, 0700, true, "owned by another user (uid 65534)"},
	{"others-link", Made::OthersLink, 0700, false, "a symbolic link"},
	{"others-link-named", Made::OthersLink, 0700, true, ""},
};

// The row's "db" made in dir; false when the test cannot make it.
bool
make(const DirRow& row, const ScratchDir& dir)
{
	const auto db = dir / "db", target = dir / "target";
	const bool others = row.made == Made::OthersDir || row.made == Made::OthersLink;
	if (others && geteuid() != 0)
		return false;
	switch (row.made) {
	case Made::Missing: break;
	case Made::Dir:
	case Made::OthersDir:
		g_assert_cmpint(g_mkdir(db.c_str(), 0700), ==, 0);
		g_assert_cmpint(chmod(db.c_str(), row.mode), ==, 0);
		if (others)
			g_assert_cmpint(chown(db.c_str(), Nobody, Nobody), ==, 0);
		break;
	case Made::File: g_assert_true(g_file_set_contents(db.c_str(), "", 0, nullptr)); break;
	case Made::Link:
	case Made::OthersLink:
		g_assert_cmpint(g_mkdir(target.c_str(), 0700), ==, 0);
		g_assert_cmpint(chmod(target.c_str(), row.mode), ==, 0);
		g_assert_cmpint(symlink(target.c_str(), db.c_str()), ==, 0);
		if (others)
			g_assert_cmpint(lchown(db.c_str(), Nobody, Nobody), ==, 0);
		break;
	}
	return true;
}

void
test_dir(gconstpointer data)
{
	const auto& row = *static_cast<const DirRow*>(data);
	const ScratchDir dir;
	if (!make(row, dir)) {
		g_test_skip("another user's files need root to make");
		return;
	}
	const std::string problem = database_dir_problem(dir / "db", row.named);
	if (!*row.problem)
		g_assert_cmpstr(problem.c_str(), ==, "");
	else
		g_assert_nonnull(std::strstr(problem.c_str(), row.problem));

	// Opening takes no link at all, and checks what it opened alike.
	std::string opened;
	const int fd = open_database_dir(dir / "db", opened);
	if (fd >= 0)
		close(fd);
	if (row.made == Made::Link || row.made == Made::OthersLink)
		g_assert_nonnull(std::strstr(opened.c_str(), "a symbolic link"));
	else if (row.made != Made::Missing)
		g_assert_cmpstr(opened.c_str(), ==, problem.c_str());
	g_assert_true((fd >= 0) == (opened.empty()));
}

struct ResolvedRow {
	const char* name;
	const char* path;     // in the scratch directory, whose "real" is a
	                      // directory and "link" a link to it
	const char* expected; // in the scratch directory, resolved
};

const ResolvedRow resolved_rows[] = {
	{"existing", "real", "real"},
	{"through-link", "link", "real"},
	{"missing-below-link", "link/db", "real/db"},
	{"missing-two-below-link", "link/a/b", "real/a/b"},
	{"dot-dot", "real/../link/db", "real/db"},
	{"missing", "none/db", "none/db"},
};

void
test_resolved(gconstpointer data)
{
	const auto& row = *static_cast<const ResolvedRow*>(data);
	const ScratchDir dir;
	g_autofree char* real_dir = realpath(dir.path.c_str(), nullptr);
	g_assert_cmpint(g_mkdir((dir / "real").c_str(), 0700), ==, 0);
	g_assert_cmpint(symlink((dir / "real").c_str(), (dir / "link").c_str()), ==, 0);
	const std::string got = resolved_path(dir.path + "/" + row.path);
	const std::string expected = std::string{real_dir} + "/" + row.expected;
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/db-dir/problem", dir_rows, test_dir);
	Vek::add_rows("/db-dir/resolved", resolved_rows, test_resolved);
	return g_test_run();
}
