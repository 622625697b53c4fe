// Tests of the database directory as vek index keeps it: it is made for
// the user alone, taken only when it is the user's own, and inside it
// nothing is opened, removed or written through a link; a new index says
// whose it is before readers see it; a damaged one is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-support.hh"
#include "vek-database.hh"
#include "vek-index-store.hh"
#include "vek-indexer.hh"

using namespace Vek::Search;

namespace {

constexpr const char* Maildir = "/mail";

// A scratch directory of this test.
struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-vek-index-store-XXXXXX"} {}
};

std::string
read_text(const std::string& path)
{
	g_autofree char* text = nullptr;
	g_assert_true(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
	return text;
}

void
write_text(const std::string& path, const char* text)
{
	g_assert_true(g_file_set_contents(path.c_str(), text, -1, nullptr));
}

bool
is_link(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The message of the IndexError that opening db throws, "" for none.
std::string
refusal(const std::string& db)
{
	try {
		const IndexStore store{db, Maildir};
	} catch (const IndexError& err) {
		return err.what();
	}
	return {};
}

} // namespace

// A new directory is the user's alone, and a reader of it sees an index
// bound to its Maildir from the moment the stub lists anything.
static void
test_new()
{
	const ScratchDir dir;
	const auto db = dir / "new/db";
	const IndexStore store{db, Maildir};
	struct stat st {};
	g_assert_cmpint(stat(db.c_str(), &st), ==, 0);
	g_assert_cmpint(st.st_mode & 07777, ==, 0700);
	const IndexReader reader{{db}};
	g_assert_cmpuint(reader.db().get_doccount(), ==, 0);
	g_assert_cmpstr(reader.shards().front().maildir.c_str(), ==, Maildir);
}

// Links planted in the directory are removed as links; what they point to
// stays as it was, and no file is written through one.
static void
test_planted_links()
{
	const ScratchDir dir;
	const auto db = dir / "db", victim = dir / "victim";
	{
		const IndexStore made{db, Maildir};
	}
	g_assert_cmpint(g_mkdir(victim.c_str(), 0700), ==, 0);
	write_text(victim + "/kept", "the victim's");
	write_text(victim + "/stub", "the victim's");
	g_assert_cmpint(symlink(victim.c_str(), (dir / "db/main.9").c_str()), ==, 0);
	g_assert_cmpint(symlink((victim + "/kept").c_str(), (dir / "db/part.0.3").c_str()), ==, 0);
	g_assert_cmpint(symlink((victim + "/stub").c_str(), (dir / "db/XAPIANDB.new").c_str()), ==,
	                0);
	{
		IndexStore store{db, Maildir};
		store.add_parts(1); // writes the stub
		store.merge();
	}
	for (const char* name : {"/kept", "/stub"}) {
		const auto text = read_text(victim + name);
		g_assert_cmpstr(text.c_str(), ==, "the victim's");
	}
	g_assert_false(is_link(dir / "db/main.9"));
	g_assert_false(is_link(dir / "db/part.0.3"));
	const auto stub = read_text(dir / "db/XAPIANDB");
	g_assert_cmpstr(stub.c_str(), ==, "glass main.1\n");
}

struct RefusedRow {
	const char* name;
	std::function<std::string(const ScratchDir&)> make; // the database's path
	const char* problem;                                // a part of the message
	bool needs_root{};                                  // to make another user's files
};

const RefusedRow refused_rows[] = {
	{"writable-by-others",
         [](const ScratchDir& dir) {
		 {
			 const IndexStore made{dir / "db", Maildir};
		 }
		 g_assert_cmpint(chmod((dir / "db").c_str(), 0777), ==, 0);
		 return dir / "db";
	 },
         "others may write in it (mode 0777)"},
	{"link",
         [](const ScratchDir& dir) {
		 g_assert_cmpint(g_mkdir((dir / "real").c_str(), 0700), ==, 0);
		 g_assert_cmpint(symlink((dir / "real").c_str(), (dir / "db").c_str()), ==, 0);
		 return dir / "db";
	 },
         "a symbolic link"},
	{"file",
         [](const ScratchDir& dir) {
		 write_text(dir / "db", "");
		 return dir / "db";
	 },
         "not a directory"},
	{"main-is-link",
         [](const ScratchDir& dir) {
		 {
			 const IndexStore made{dir / "db", Maildir};
		 }
		 g_assert_cmpint(g_rename((dir / "db/main.0").c_str(), (dir / "elsewhere").c_str()),
	                         ==, 0);
		 g_assert_cmpint(symlink((dir / "elsewhere").c_str(), (dir / "db/main.0").c_str()),
	                         ==, 0);
		 return dir / "db";
	 },
         "main.0: not a database that vek made"},
	{"stub-names-elsewhere",
         [](const ScratchDir& dir) {
		 {
			 const IndexStore made{dir / "db", Maildir};
		 }
		 write_text(dir / "db/XAPIANDB", "glass ../elsewhere/main.0\n");
		 return dir / "db";
	 },
         "not a database of this version of vek"},
	{"damaged",
         [](const ScratchDir& dir) {
		 {
			 IndexStore made{dir / "db", Maildir};
			 for (int i = 0; i < 100; ++i) {
				 Xapian::Document doc;
				 doc.add_term("word" + std::to_string(i));
				 made.main().add_document(doc);
			 }
			 made.main().commit();
		 }
		 // Every byte of a table changed, its size kept.
		 const auto table = dir / "db/main.0/termlist.glass";
		 std::string bytes = read_text(table);
		 for (auto& byte : bytes)
			 byte = static_cast<char>(byte ^ 0x5a);
		 g_assert_true(g_file_set_contents(table.c_str(), bytes.data(),
	                                           static_cast<gssize>(bytes.size()), nullptr));
		 return dir / "db";
	 },
         "the database is damaged"},
	{"others-stale-part",
         [](const ScratchDir& dir) {
		 {
			 const IndexStore made{dir / "db", Maildir};
		 }
		 const auto stale = dir / "db/part.0.0";
		 g_assert_cmpint(g_mkdir(stale.c_str(), 0700), ==, 0);
		 write_text(stale + "/kept", "another user's");
		 g_assert_cmpint(chown(stale.c_str(), 65534, 65534), ==, 0);
		 return dir / "db";
	 },
         "part.0.0: cannot remove it", true},
};

static void
test_refused(gconstpointer data)
{
	const auto& row = *static_cast<const RefusedRow*>(data);
	if (row.needs_root && geteuid() != 0) {
		g_test_skip("another user's files need root to make");
		return;
	}
	const ScratchDir dir;
	const std::string problem = refusal(row.make(dir));
	if (!std::strstr(problem.c_str(), row.problem))
		g_error("'%s' does not say '%s'", problem.c_str(), row.problem);
	if (row.needs_root)
		g_assert_true(g_file_test((dir / "db/part.0.0/kept").c_str(), G_FILE_TEST_EXISTS));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/index-store/new", test_new);
	g_test_add_func("/index-store/planted-links", test_planted_links);
	Vek::add_rows("/index-store/refused", refused_rows, test_refused);
	return g_test_run();
}
