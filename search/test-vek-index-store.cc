// Tests of the database directory as vek index keeps it: it is made for
// the user alone, taken only when it is the user's own, and inside it
// nothing is opened, removed or written through a link; a new index says
// whose it is before readers see it; a damaged one is refused.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-support.hh"
#include "vek-database.hh"
#include "vek-index-state.hh"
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

// The names in dir, but for "." and "..".
std::set<std::string>
entries_of(const std::string& dir)
{
	std::set<std::string> names;
	DIR* d = opendir(dir.c_str());
	g_assert_nonnull(d);
	while (const struct dirent* entry = readdir(d))
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			names.insert(entry->d_name);
	closedir(d);
	return names;
}

// Adds documents from..to-1 to db, each with the term "docN" and a
// word that all share, committed.
void
add_documents(Xapian::WritableDatabase& db, int from, int to)
{
	for (int i = from; i < to; ++i) {
		Xapian::Document doc;
		doc.add_term("doc" + std::to_string(i));
		doc.add_posting("shared", 1);
		db.add_document(doc);
	}
	db.commit();
}

// The "docN" terms that the index at db holds, as a reader sees it.
std::string
documents_read(const std::string& db)
{
	const IndexReader reader{{db}};
	std::string names;
	for (auto term = reader.db().allterms_begin("doc"); term != reader.db().allterms_end("doc");
	     ++term)
		names += *term + " ";
	g_assert_cmpuint(reader.db().get_termfreq("shared"), ==, reader.db().get_doccount());
	return names;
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

// A merge killed at each of its steps, with a part to merge or main alone
// to compact: the index that the killed run leaves opens and holds
// everything, and the next run takes what is left away.
struct KilledMergeRow {
	const char* name;
	IndexStore::MergeStep step;
	bool with_part;
};

const KilledMergeRow killed_merge_rows[] = {
	{"compacting", IndexStore::MergeStep::Compacting, false},
	{"written", IndexStore::MergeStep::Written, false},
	{"listed", IndexStore::MergeStep::Listed, false},
	{"removed", IndexStore::MergeStep::Removed, false},
	{"parts-compacting", IndexStore::MergeStep::Compacting, true},
	{"parts-written", IndexStore::MergeStep::Written, true},
	{"parts-listed", IndexStore::MergeStep::Listed, true},
	// The first of the two old databases gone, the other not yet.
	{"parts-removed", IndexStore::MergeStep::Removed, true},
};

static void
test_killed_merge(gconstpointer data)
{
	const auto& row = *static_cast<const KilledMergeRow*>(data);
	const ScratchDir dir;
	const auto db = dir / "db";
	{
		IndexStore store{db, Maildir};
		add_documents(store.main(), 0, 300);
		// Room for a compaction to give back.
		for (Xapian::docid id = 1; id <= 300; id += 3)
			store.main().delete_document(id);
		store.main().commit();
		if (row.with_part) {
			Xapian::WritableDatabase part{store.add_parts(1).front(), Xapian::DB_OPEN};
			add_documents(part, 300, 400);
		}
	}
	const std::string held = documents_read(db);
	const pid_t pid = fork();
	g_assert_cmpint(pid, >=, 0);
	if (pid == 0) {
		IndexStore store{db, Maildir};
		store.merge([&](IndexStore::MergeStep step) {
			if (step == row.step)
				raise(SIGKILL);
		});
		_exit(0);
	}
	int status = 0;
	g_assert_cmpint(waitpid(pid, &status, 0), ==, pid);
	g_assert_true(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

	const std::string killed = documents_read(db);
	g_assert_cmpstr(killed.c_str(), ==, held.c_str());
	{
		const IndexStore store{db, Maildir};
		// The stub and main alone, once what the killed merge left is gone.
		std::set<std::string> names = entries_of(db);
		for (const char* kept : {StubName, LockName})
			g_assert_cmpuint(names.erase(kept), ==, 1);
		g_assert_cmpuint(names.size(), ==, 1);
		g_assert_true(names.begin()->rfind("main.", 0) == 0);
	}
	const std::string after = documents_read(db);
	g_assert_cmpstr(after.c_str(), ==, held.c_str());
}

// A database with room to give back is wasteful until a merge gives it
// back; one that only grew by what it holds is not, nor a small one, nor
// one with fewer documents removed or replaced since the merge than
// one in ReplacedOneIn of what it holds, however large it grew.
static void
test_wasteful()
{
	const ScratchDir dir;
	const auto db = dir / "db";
	IndexStore store{db, Maildir};
	add_documents(store.main(), 0, 10);
	g_assert_false(store.wasteful()); // small
	for (int from = 10; from < 40000; from += 10000)
		add_documents(store.main(), from, from + 10000);
	store.merge();
	g_assert_false(store.wasteful());
	add_documents(store.main(), 40000, 50000);
	g_assert_false(store.wasteful()); // grown by a quarter, as it holds
	// Every other document replaced: Xapian writes each block anew.
	for (Xapian::docid id = 1; id <= 50000; id += 2) {
		Xapian::Document doc;
		doc.add_term("replaced" + std::to_string(id));
		doc.add_posting("shared", 1);
		store.main().replace_document(id, doc);
	}
	const uint64_t share = (store.held().get_doccount() + ReplacedOneIn - 1) / ReplacedOneIn;
	count_replaced(store.main(), share - 1);
	store.main().commit();
	g_assert_false(store.wasteful()); // counted one short
	count_replaced(store.main(), 1);
	store.main().commit();
	g_assert_true(store.wasteful());
	store.merge();
	g_assert_false(store.wasteful());
	const std::string replaced = store.held().get_metadata("vek-replaced");
	g_assert_cmpstr(replaced.c_str(), ==, "");
}

// A second writer is refused at every step of a merge, and readers see
// everything at each.
static void
test_merge_keeps_writers_out()
{
	const ScratchDir dir;
	const auto db = dir / "db";
	IndexStore store{db, Maildir};
	add_documents(store.main(), 0, 100);
	const std::string held = documents_read(db);
	std::set<IndexStore::MergeStep> seen;
	store.merge([&](IndexStore::MergeStep step) {
		seen.insert(step);
		const std::string problem = refusal(db);
		if (!std::strstr(problem.c_str(), "another vek index is writing"))
			g_error("a second writer was let in: '%s'", problem.c_str());
		const std::string now = documents_read(db);
		g_assert_cmpstr(now.c_str(), ==, held.c_str());
	});
	g_assert_cmpuint(seen.size(), ==, 4);
}

// A reader that opened the index before a merge reads on in the old
// files after the merge removed them: documents, terms and positions.
static void
test_reader_outlives_merge()
{
	const ScratchDir dir;
	const auto db = dir / "db";
	IndexStore store{db, Maildir};
	{
		Xapian::Document doc;
		doc.set_data("kept record");
		doc.add_posting("first", 1);
		doc.add_posting("second", 2);
		store.main().add_document(doc);
		store.main().commit();
	}
	const IndexReader reader{{db}};
	store.merge();
	g_assert_false(g_file_test((dir / "db/main.0").c_str(), G_FILE_TEST_EXISTS));
	const Xapian::Document doc = reader.db().get_document(1);
	const std::string data = doc.get_data();
	g_assert_cmpstr(data.c_str(), ==, "kept record");
	g_assert_cmpuint(doc.termlist_count(), ==, 2);
	Xapian::Enquire enquire{reader.db()};
	const std::vector<std::string> phrase{"first", "second"};
	enquire.set_query(Xapian::Query{Xapian::Query::OP_PHRASE, phrase.begin(), phrase.end()});
	g_assert_cmpuint(enquire.get_mset(0, 10).size(), ==, 1);
}

// A merge that meets a full disk (a file size limit here) fails, and
// leaves nothing of its new main: the index holds everything as before,
// and room enough for a merge is reported.
static void
test_merge_on_full_disk()
{
	const ScratchDir dir;
	const auto db = dir / "db";
	{
		IndexStore store{db, Maildir};
		add_documents(store.main(), 0, 20000);
		g_assert_true(store.room_to_merge());
	}
	const std::string held = documents_read(db);
	const pid_t pid = fork();
	g_assert_cmpint(pid, >=, 0);
	if (pid == 0) {
		// Below the size of the tables that the merge writes.
		constexpr rlim_t Limit = 64 * 1024;
		signal(SIGXFSZ, SIG_IGN);
		const struct rlimit limit {
			Limit, Limit
		};
		IndexStore store{db, Maildir};
		setrlimit(RLIMIT_FSIZE, &limit);
		try {
			store.merge();
		} catch (const Xapian::Error&) {
			_exit(0);
		}
		_exit(1);
	}
	int status = 0;
	g_assert_cmpint(waitpid(pid, &status, 0), ==, pid);
	g_assert_true(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	std::set<std::string> names = entries_of(db);
	g_assert_cmpuint(names.count("main.1"), ==, 0);
	const std::string after = documents_read(db);
	g_assert_cmpstr(after.c_str(), ==, held.c_str());
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/index-store/new", test_new);
	g_test_add_func("/index-store/planted-links", test_planted_links);
	Vek::add_rows("/index-store/refused", refused_rows, test_refused);
	Vek::add_rows("/index-store/killed-merge", killed_merge_rows, test_killed_merge);
	g_test_add_func("/index-store/wasteful", test_wasteful);
	g_test_add_func("/index-store/merge-keeps-writers-out", test_merge_keeps_writers_out);
	g_test_add_func("/index-store/merge-on-full-disk", test_merge_on_full_disk);
	g_test_add_func("/index-store/reader-outlives-merge", test_reader_outlives_merge);
	return g_test_run();
}
