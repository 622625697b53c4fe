// Tests of vek index from outside: the program (its path is in VEK) indexes
// the fixture Maildir, or a copy that a test changes, and the database is
// read back with Xapian's API.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-programs.hh"
#include "test-support.hh"
#include "test-vek-fixture.hh"
#include "vek-held-values.hh"
#include "vek-index-store.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek::Search;
using VekTest::fixture_maildir;
using VekTest::numbers_matching;

// Compares two texts as strings, so that neither side's temporary goes
// before the comparison.
#define assert_text(got, expected)                                                         \
	do {                                                                               \
		const std::string got_ = (got), expected_ = (expected);                     \
		g_assert_cmpstr(got_.c_str(), ==, expected_.c_str());                      \
	} while (0)

namespace {

constexpr int ExitOk = 0;
constexpr int ExitTrouble = 2;

// Whether this build runs under ThreadSanitizer (GCC says so with a macro,
// clang with a feature), as vek does when it is built with the tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// What a run of vek left.
struct Run {
	int status{-1}; // exit status, or -1 when a signal ended it
	int signal{};
	std::string out, err;
	long max_rss_kb{};
};

// What a child runs under: limits, for the tests of a full disk, a
// terminal for standard error (the path of a pseudo-terminal's other end),
// and a working directory other than the test's.
struct Limits {
	rlim_t file_size{RLIM_INFINITY};
	std::string err_tty;
	std::string cwd;
	uid_t uid{}; // for a test run as root: the user to run as; 0 for the test's own
};

std::string
read_file(const std::string& path)
{
	gchar* text{nullptr};
	gsize len{0};
	if (!g_file_get_contents(path.c_str(), &text, &len, nullptr))
		return {};
	std::string result{text, len};
	g_free(text);
	return result;
}

void
write_file(const std::string& path, const std::string& contents)
{
	g_assert_true(g_file_set_contents(path.c_str(), contents.data(),
	                                  static_cast<gssize>(contents.size()), nullptr));
}

// A directory of its own for each test, removed at the end.
struct TempDir {
	TempDir()
	{
		char* dir = g_dir_make_tmp("test-vek-index-XXXXXX", nullptr);
		g_assert_nonnull(dir);
		path = dir;
		g_free(dir);
	}
	TempDir(const TempDir&) = delete;
	~TempDir()
	{
		const char* argv[] = {"rm", "-rf", path.c_str(), nullptr};
		g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
		             nullptr, nullptr, nullptr, nullptr, nullptr);
	}
	std::string operator/(const std::string& name) const { return path + "/" + name; }

	std::string path;
};

// A program started, and where its output goes.
struct Child {
	pid_t pid{};
	std::unique_ptr<TempDir> io{new TempDir};
};

// Starts program with args and the environment changed by env
// ("NAME=VALUE", or "NAME" to unset), under limits.
Child
start_program(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const Limits& limits)
{
	Child child;
	const TempDir& io = *child.io;
	const std::string out_path = io / "out", err_path = io / "err";
	std::vector<std::string> argv{program};
	argv.insert(argv.end(), args.begin(), args.end());
	const pid_t pid = fork();
	g_assert_cmpint(pid, >=, 0);
	if (pid == 0) {
		for (const auto& e : env) {
			const auto eq = e.find('=');
			if (eq == std::string::npos)
				unsetenv(e.c_str());
			else
				setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
		}
		const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int err = limits.err_tty.empty()
		                    ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
		                    : open(limits.err_tty.c_str(), O_RDWR | O_NOCTTY);
		dup2(out, STDOUT_FILENO);
		dup2(err, STDERR_FILENO);
		const int null = open("/dev/null", O_RDONLY);
		dup2(null, STDIN_FILENO);
		signal(SIGXFSZ, SIG_IGN);
		const struct rlimit fsize{limits.file_size, limits.file_size};
		setrlimit(RLIMIT_FSIZE, &fsize);
		if (!limits.cwd.empty() && chdir(limits.cwd.c_str()) != 0)
			_exit(127);
		// That user may not read the test's home: no configuration.
		if (limits.uid)
			setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
		if (limits.uid && (setgroups(0, nullptr) != 0 || setgid(limits.uid) != 0 ||
		                   setuid(limits.uid) != 0))
			_exit(127);
		std::vector<char*> cargv;
		for (auto& a : argv)
			cargv.push_back(a.data());
		cargv.push_back(nullptr);
		execv(cargv[0], cargv.data());
		_exit(127);
	}
	child.pid = pid;
	return child;
}

// What a started program left once it ended.
Run
wait_program(const Child& child)
{
	const std::string out_path = *child.io / "out", err_path = *child.io / "err";
	const pid_t pid = child.pid;
	int wstatus = 0;
	struct rusage usage {};
	g_assert_cmpint(wait4(pid, &wstatus, 0, &usage), ==, pid);
	Run run;
	if (WIFEXITED(wstatus))
		run.status = WEXITSTATUS(wstatus);
	else
		run.signal = WTERMSIG(wstatus);
	run.out = read_file(out_path);
	run.err = read_file(err_path);
	run.max_rss_kb = usage.ru_maxrss;
	return run;
}

Run
run_program(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const Limits& limits)
{
	return wait_program(start_program(program, args, env, limits));
}

Run
run_vek(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        const Limits& limits = {})
{
	return run_program(g_getenv("VEK"), args, env, limits);
}

Run
index(const std::string& maildir, const std::string& db, std::vector<std::string> more = {},
      const std::vector<std::string>& env = {}, const Limits& limits = {})
{
	std::vector<std::string> args{"index", "--maildir=" + maildir, "--db=" + db};
	args.insert(args.end(), more.begin(), more.end());
	return run_vek(args, env, limits);
}

// Indexes and expects success.
Run
index_ok(const std::string& maildir, const std::string& db, std::vector<std::string> more = {})
{
	Run run = index(maildir, db, std::move(more));
	if (run.status != ExitOk)
		g_printerr("%s", run.err.c_str());
	g_assert_cmpint(run.status, ==, ExitOk);
	return run;
}

void
copy_tree(const std::string& from, const std::string& to)
{
	const char* argv[] = {"cp", "-a", from.c_str(), to.c_str(), nullptr};
	gint status = 0;
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, &status, nullptr));
	g_assert_cmpint(status, ==, 0);
}

// Makes dir a Maildir folder, with cur/ and new/.
void
make_folder(const std::string& dir)
{
	for (const char* sub : {"/cur", "/new"})
		g_assert_cmpint(g_mkdir_with_parents((dir + sub).c_str(), 0700), ==, 0);
}

std::string
path_of(const Xapian::Database& db, Xapian::docid docid)
{
	return db.get_document(docid).get_value(SlotPath);
}

std::string
numbers_with(const Xapian::Database& db, const std::string& term)
{
	// As vek find reads it: the flags and flag tags from their slots.
	return numbers_matching(db, term_query(term));
}

// What a database says of each document, by path: terms with their
// positions, values and data; document ids left out.
std::map<std::string, std::string>
documents_of(const Xapian::Database& db)
{
	std::map<std::string, std::string> docs;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		const Xapian::Document doc = db.get_document(*it);
		std::string text;
		for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
			text += *t;
			for (auto p = t.positionlist_begin(); p != t.positionlist_end(); ++p)
				text += " " + std::to_string(*p);
			text += "\n";
		}
		for (auto v = doc.values_begin(); v != doc.values_end(); ++v)
			text += "value " + std::to_string(v.get_valueno()) + " " + *v + "\n";
		text += "data " + doc.get_data() + "\n";
		docs[doc.get_value(SlotPath)] = text;
	}
	return docs;
}

// Everything a database says: its documents and its metadata, but for the
// directory stamps, the size that the last merge left and the documents
// replaced since, which only say what the next run may skip or compact. Two
// databases that give the same text answer every query alike.
std::string
dump(const std::string& path)
{
	const Xapian::Database db{path};
	std::string all;
	for (auto it = db.metadata_keys_begin(); it != db.metadata_keys_end(); ++it)
		if (*it != "vek-dirs" && *it != "vek-merged" && *it != "vek-replaced")
			all += "metadata " + *it + " " + db.get_metadata(*it) + "\n";
	for (const auto& [p, text] : documents_of(db))
		all += "== " + p + "\n" + text;
	return all;
}

// The dump of a clean index of maildir.
std::string
clean_dump(const std::string& maildir)
{
	TempDir scratch;
	index_ok(maildir, scratch / "db");
	return dump(scratch / "db");
}

bool
contains(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

// The fixture indexed once, for the tests that only read it.
const std::string&
fixture_db()
{
	static TempDir* dir = new TempDir;
	static const std::string db = [] {
		const std::string path = *dir / "db";
		index_ok(fixture_maildir(), path);
		return path;
	}();
	return db;
}

} // namespace

// Which fixture messages each term finds: fields, encodings, HTML,
// attachments, flags and folders.
namespace {
struct TermRow {
	const char* name;
	const char* term;
	const char* numbers;
};
} // namespace

static const TermRow term_rows[] = {
	// Mailboxes: name words, address words and whole addresses.
	{"from-name", "Fsmith", "1 4 30 31 32"},
	{"from-address", "Falice@example.com", "1 4 30 31 32"},
	{"from-address-word", "Fexample", "1 2 3 4 5 6 7 13 14 15 16 17 20 21 22 30 31 32 40 50"},
	{"to-second", "Tdave", "4"},
	{"to-bare-address", "Tdev@lists.example.org", "31"},
	{"cc", "Ccarol", "1"},
	{"cc-address", "Ccarol@example.net", "1"},
	// Subject and body.
	{"subject", "Squarterly", "1"},
	{"body", "Bzebracorn", "1"},
	{"subject-not-body", "Bquarterly", ""},
	// multipart/alternative: the plain text only.
	{"alternative-plain", "Bplainalternative", "2"},
	{"alternative-html", "Bhtmlalternative", ""},
	// HTML: entities decoded; scripts, styles, titles, comments, links out.
	{"html-text", "Bchips", "3"},
	{"html-entity", "Bcafe", "3 5"},
	{"html-numeric-entity", "Bcreme", "3 5"},
	{"html-script", "Bscriptsecret", ""},
	{"html-style", "Bstylesecret", ""},
	{"html-comment", "Bcommentsecret", ""},
	{"html-href", "Bhrefsecret", ""},
	{"html-title", "Bignored", ""},
	// Attachments: names, not contents.
	{"attachment-name", "Bpdf", "4"},
	{"attachment-text-name", "Bnotes", "4"},
	{"attachment-content", "Battachmentsecret", ""},
	{"attachment-text-content", "Bnotessecret", ""},
	{"attach-flag", "Gattach", "4"},
	// Transfer encodings and charsets.
	{"quoted-printable", "Bbrulee", "5"},
	{"quoted-printable-soft-break", "Bhyphenated", "5"},
	{"base64", "Bbasesixtyfour", "6"},
	{"latin1-body", "Bmuller", "7"},
	{"encoded-word-subject", "Smunchen", "7"},
	{"encoded-word-from", "Fmotorhead", "7"},
	{"raw-utf8-from", "Frenee", "13"},
	{"raw-utf8-subject", "Suber", "13"},
	{"raw-latin1-from", "Ffrancois", "14"},
	{"raw-latin1-subject", "Scafe", "14"},
	{"unknown-charset", "Boddcharsetword", "17"},
	{"forwarded-body", "Bforwardedword", "40"},
	{"forwarded-subject", "Bold", "40"},
	// Broken files hold no document.
	{"no-headers", "Bheadlessword", ""},
	{"binary", "Bbinarysecret", ""},
	// Flags from the names and the new/ directory.
	{"draft", "Gdraft", "20 32"},
	{"flagged", "Gflagged", "4 20"},
	{"passed", "Gpassed", "20"},
	{"replied", "Greplied", "2 20"},
	{"trashed", "Gtrashed", "20"},
	{"new", "Gnew", "3 21"},
	{"unread", "Gunread", "3 21 22 32"},
	// Folders and message-ids.
	{"root-folder", "M/", "1 2 3 4 5 6 7 13 14 15 16 17 20 21 22 40 50"},
	{"folder", "M/archive/2024", "30"},
	{"folder-flattened", "M/lists/dev", "31"},
	{"folder-dot", "M/.drafts", "32"},
	{"msgid", "Iplain-1@example.com", "1"},
	{"msgid-duplicate", "Idup-30@example.com", "30 31"},
	// The folder and unique name, which a rename for flags keeps.
	{"path", "Q/1700000001.M1P1.fixture", "1"},
};

static void
test_term(gconstpointer data)
{
	const auto* row = static_cast<const TermRow*>(data);
	const Xapian::Database db{fixture_db()};
	assert_text(numbers_with(db, row->term), row->numbers);
}

// Phrases match words in order within one piece of text only.
namespace {
struct PhraseRow {
	const char* name;
	const char* words; // blank separated, prefixed
	const char* numbers;
};
} // namespace

static const PhraseRow phrase_rows[] = {
	{"body", "Bquick Bbrown Bfox", "1"},
	{"body-order", "Bbrown Bquick", ""},
	{"subject", "Squarterly Sreport", "1"},
	{"across-attachment-name", "Battached Bbudget", ""},
	{"attachment-name", "Bbudget B2024 Bpdf", "4"},
};

static void
test_phrase(gconstpointer data)
{
	const auto* row = static_cast<const PhraseRow*>(data);
	g_auto(GStrv) words = g_strsplit(row->words, " ", -1);
	std::vector<Xapian::Query> terms;
	for (char** w = words; *w; ++w)
		terms.emplace_back(*w);
	const Xapian::Database db{fixture_db()};
	const Xapian::Query phrase{Xapian::Query::OP_PHRASE, terms.begin(), terms.end()};
	assert_text(numbers_matching(db, phrase), row->numbers);
}

// Only subject and body have positions: the other fields take no phrases.
static void
test_positions_only_for_phrases()
{
	const Xapian::Database db{fixture_db()};
	for (auto it = db.allterms_begin(); it != db.allterms_end(); ++it) {
		const char prefix = (*it)[0];
		if (prefix == 'S' || prefix == 'B')
			continue;
		for (auto p = db.postlist_begin(*it); p != db.postlist_end(*it); ++p)
			g_assert_cmpuint(db.positionlist_begin(*p, *it) == db.positionlist_end(*p, *it), ==,
			                 true);
	}
}

// Date and size slots hold the ten-digit strings of range bounds; the
// record holds what vek find prints.
static void
test_values_and_record()
{
	const Xapian::Database db{fixture_db()};
	Xapian::Enquire enquire{db};
	enquire.set_query(Xapian::Query{"Iplain-1@example.com"});
	const auto mset = enquire.get_mset(0, 1);
	g_assert_cmpuint(mset.size(), ==, 1);
	const Xapian::Document doc = mset.begin().get_document();
	assert_text(doc.get_value(SlotDate), "1705314600");
	const std::string path = fixture_maildir() + "/" + doc.get_value(SlotPath);
	struct stat st {};
	g_assert_cmpint(stat(path.c_str(), &st), ==, 0);
	assert_text(doc.get_value(SlotSize), Vek::format("%010lld", static_cast<long long>(st.st_size)));
	Record record;
	g_assert_true(decode_record(doc.get_data(), record));
	assert_text(record.path, "cur/1700000001.M1P1.fixture:2,S");
	assert_text(record.folder, "");
	assert_text(record.msgid, "plain-1@example.com");
	g_assert_cmpint(record.date, ==, 1705314600);
	assert_text(record.from, "Alice Smith <alice@example.com>");
	assert_text(record.to, "Bob Jones <bob@example.org>");
	assert_text(record.subject, "Quarterly report draft");
	assert_text(record.flags, "seen");
	g_assert_cmpuint(record.size, ==, static_cast<guint64>(st.st_size));
}

// A message without a usable date takes its file's modification time.
static void
test_date_from_file_time()
{
	TempDir dir;
	copy_tree(fixture_maildir(), dir / "mail");
	const std::string file = dir / "mail/cur/1700000015.M15P1.nodate:2,S";
	const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
	g_assert_cmpint(utimensat(AT_FDCWD, file.c_str(), times, 0), ==, 0);
	index_ok(dir / "mail", dir / "db");
	const Xapian::Database db{dir / "db"};
	Xapian::Enquire enquire{db};
	enquire.set_query(Xapian::Query{"Inodate-15@example.com"});
	const auto mset = enquire.get_mset(0, 1);
	g_assert_cmpuint(mset.size(), ==, 1);
	assert_text(mset.begin().get_document().get_value(SlotDate), "1600000000");
}

// Bad files: one warning line each, naming the file and why; the summary
// counts them; the run succeeds.
static void
test_warnings_and_summary()
{
	TempDir dir;
	const Run run = index_ok(fixture_maildir(), dir / "db");
	const std::string root = fixture_maildir();
	for (const char* line :
	     {"/cur/1700000010.M10P1.empty:2,S: skipped: empty file\n",
	      "/cur/1700000011.M11P1.binary:2,S: skipped: no message headers\n",
	      "/cur/1700000012.M12P1.noheaders:2,S: skipped: no message headers\n",
	      "/cur/1700000015.M15P1.nodate:2,S: no usable date, the file's time stands in\n"})
		g_assert_true(contains(run.err, "vek index: " + root + line));
	g_assert_true(contains(run.err, "vek index: 23 messages in 4 folders: 20 added, 0 updated, "
	                                "0 moved, 0 removed, 0 unchanged, 3 skipped, 2 with warnings;"));
	assert_text(run.out, "");

	// The next run reads nothing: the skipped files are known as such.
	const Run again = index_ok(fixture_maildir(), dir / "db");
	g_assert_true(contains(again.err, "vek index: 23 messages in 4 folders: 0 added, 0 updated, "
	                                  "0 moved, 0 removed, 23 unchanged, 0 skipped, 0 with warnings;"));
	g_assert_cmpuint(std::count(again.err.begin(), again.err.end(), '\n'), ==, 1);

	// --quiet: the warnings, no summary.
	TempDir quiet;
	const Run q = index_ok(fixture_maildir(), quiet / "db", {"--quiet"});
	g_assert_false(contains(q.err, "messages in"));
	g_assert_true(contains(q.err, "empty file"));
}

// Add, change, rename, move and remove files: each run does only the
// difference, and ends with what a clean index of the Maildir holds.
static void
test_incremental()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	copy_tree(fixture_maildir(), mail);
	index_ok(mail, db);

	write_file(mail + "/new/1700000060.M60P1.added",
	           "From: New <new@example.com>\nSubject: added later\n\nfreshlyaddedword\n");
	Run run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 1 added, 0 updated, 0 moved, 0 removed, 23 unchanged"));
	assert_text(numbers_with(Xapian::Database{db}, "Bfreshlyaddedword"), "60");

	write_file(mail + "/cur/1700000001.M1P1.fixture:2,S",
	           "From: Alice Smith <alice@example.com>\nSubject: rewritten\n\nrewrittenword\n");
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 0 added, 1 updated, 0 moved, 0 removed, 23 unchanged"));
	{
		const Xapian::Database x{db};
		assert_text(numbers_with(x, "Brewrittenword"), "1");
		assert_text(numbers_with(x, "Bzebracorn"), "");
	}

	// Flags changed, new/ to cur/, and a move to another folder: no reading.
	g_assert_cmpint(g_rename((mail + "/cur/1700000002.M2P1.fixture:2,RS").c_str(),
	                         (mail + "/cur/1700000002.M2P1.fixture:2,FRS").c_str()), ==, 0);
	g_assert_cmpint(g_rename((mail + "/new/1700000021.M21P1.unseen").c_str(),
	                         (mail + "/cur/1700000021.M21P1.unseen:2,S").c_str()), ==, 0);
	g_assert_cmpint(g_rename((mail + "/cur/1700000004.M4P1.fixture:2,FS").c_str(),
	                         (mail + "/archive/2024/cur/1700000004.M4P1.fixture:2,FS").c_str()),
	                ==, 0);
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 0 added, 0 updated, 3 moved, 0 removed, 21 unchanged"));
	{
		const Xapian::Database x{db};
		assert_text(numbers_with(x, "Gflagged"), "2 4 20");
		assert_text(numbers_with(x, "Gnew"), "3 60");
		assert_text(numbers_with(x, "Gunread"), "3 22 32 60");
		assert_text(numbers_with(x, "M/archive/2024"), "4 30");
		assert_text(numbers_with(x, "Gattach"), "4");
		assert_text(numbers_with(x, "Bplainalternative"), "2");
	}

	// Removals, of a message and of a skipped file.
	g_assert_cmpint(g_unlink((mail + "/cur/1700000005.M5P1.fixture:2,S").c_str()), ==, 0);
	g_assert_cmpint(g_unlink((mail + "/cur/1700000010.M10P1.empty:2,S").c_str()), ==, 0);
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 0 added, 0 updated, 0 moved, 1 removed, 22 unchanged"));
	assert_text(numbers_with(Xapian::Database{db}, "Bbrulee"), "");

	// A skipped file that becomes a message.
	write_file(mail + "/cur/1700000011.M11P1.binary:2,S",
	           "From: Fixed <fixed@example.com>\n\nnolongerbinaryword\n");
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 1 added, 0 updated, 0 moved, 0 removed, 21 unchanged"));

	assert_text(dump(db), clean_dump(mail));
}

// Sets the modification time of every directory below dir to t.
static void
set_dir_times(const std::string& dir, time_t t)
{
	const std::string at = "@" + std::to_string(static_cast<long long>(t));
	const char* argv[] = {"find", dir.c_str(), "-type", "d", "-exec", "touch", "-d", at.c_str(),
	                      "{}", "+", nullptr};
	gint status = 0;
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, &status, nullptr));
	g_assert_cmpint(status, ==, 0);
}

// A directory whose time did not change is not read again: its files are
// taken as the index knows them (Maildir programs never rewrite a message
// in place). Once its time changes, the difference is found.
static void
test_unchanged_directories()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	copy_tree(fixture_maildir(), mail);
	set_dir_times(mail, 1600000000);
	index_ok(mail, db);

	const std::string file = mail + "/cur/1700000006.M6P1.fixture:2,S";
	FILE* f = std::fopen(file.c_str(), "w");
	g_assert_nonnull(f);
	std::fputs("From: Encoder <enc@example.com>\n\nrewritteninplaceword\n", f);
	g_assert_cmpint(std::fclose(f), ==, 0);
	Run run = index_ok(mail, db);
	g_assert_true(contains(run.err, "23 messages in 4 folders: 0 added, 0 updated, 0 moved, "
	                                "0 removed, 23 unchanged, 0 skipped"));
	assert_text(numbers_with(Xapian::Database{db}, "Bbasesixtyfour"), "6");

	set_dir_times(mail + "/cur", 1600000100);
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 0 added, 1 updated, 0 moved, 0 removed, 22 unchanged"));
	assert_text(numbers_with(Xapian::Database{db}, "Brewritteninplaceword"), "6");

	// A folder removed: its parent's time changes.
	const char* argv[] = {"rm", "-r", nullptr, nullptr};
	const std::string archive = mail + "/archive";
	argv[2] = archive.c_str();
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	run = index_ok(mail, db);
	g_assert_true(contains(run.err, "22 messages in 3 folders: 0 added, 0 updated, 0 moved, "
	                                "1 removed, 22 unchanged"));
	assert_text(dump(db), clean_dump(mail));
}

// A run killed at any moment keeps its committed batches; the next run goes
// on from there and ends where a clean index would.
static void
test_killed_run_goes_on()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	copy_tree(fixture_maildir(), mail);
	// Killed in a run of one-message batches, written by parallel parts:
	// what was committed is whole, each document as a clean index has it.
	const Run killed = index(mail, db, {"--batch=1"}, {"VEK_INDEX_TEST_KILL_AFTER=16"});
	g_assert_cmpint(killed.signal, ==, SIGKILL);
	{
		TempDir clean;
		index_ok(mail, clean / "db");
		const auto clean_docs = documents_of(Xapian::Database{clean / "db"});
		const auto kept = documents_of(Xapian::Database{db});
		g_assert_cmpuint(kept.size(), <=, 16);
		for (const auto& [path, text] : kept)
			assert_text(text, clean_docs.at(path));
		// vek find reads the parts that the run left, as one index.
		const Run found = run_vek(
			{"find", "--db=" + db, "--count", "--files", "flag:seen or not flag:seen"});
		g_assert_cmpstr(found.err.c_str(), ==, "");
		assert_text(found.out, std::to_string(kept.size()) + "\n");
	}
	index_ok(mail, db);
	assert_text(dump(db), clean_dump(mail));

	// Killed again, in an incremental run with renames and removals.
	g_assert_cmpint(g_rename((mail + "/cur/1700000002.M2P1.fixture:2,RS").c_str(),
	                         (mail + "/cur/1700000002.M2P1.fixture:2,S").c_str()), ==, 0);
	g_assert_cmpint(g_unlink((mail + "/cur/1700000006.M6P1.fixture:2,S").c_str()), ==, 0);
	for (int i = 0; i < 5; ++i)
		write_file(mail + "/new/17000001" + std::to_string(i) + ".M7" + std::to_string(i) +
		               "P1.more",
		           "Subject: more " + std::to_string(i) + "\n\nmoreword\n");
	const Run again = index(mail, db, {"--batch=2"}, {"VEK_INDEX_TEST_KILL_AFTER=3"});
	g_assert_cmpint(again.signal, ==, SIGKILL);
	index_ok(mail, db);
	assert_text(dump(db), clean_dump(mail));
}

// The unique names of the messages that a database holds, each with how
// many documents hold it.
static std::map<std::string, int>
unique_names_of(const std::string& db_path)
{
	const Xapian::Database db{db_path};
	std::map<std::string, int> names;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		std::string path = path_of(db, *it);
		path = path.substr(path.rfind('/') + 1);
		++names[path.substr(0, path.find(':'))];
	}
	return names;
}

// A run killed between any two commits of an update with moves (flags
// changed, a folder changed, a file moved and changed, one changed in
// place) beside new files holds each message once, at its old name or its
// new one: never twice, never at neither.
namespace {
struct MoveKillRow {
	const char* name;
	const char* batch;
	const char* kill; // VEK_INDEX_TEST_KILL_AFTER
};
} // namespace

static const MoveKillRow move_kill_rows[] = {
	{"parts-after-first-read", "--batch=1", "1"},
	{"parts-after-second-read", "--batch=1", "2"},
	{"parts-later", "--batch=1", "5"},
	{"two-a-batch", "--batch=2", "3"},
	// Two moves committed, the third killed with the first read.
	{"moves-split-by-a-batch", "--batch=2", "1"},
};

static void
test_killed_moves(gconstpointer data)
{
	const auto& row = *static_cast<const MoveKillRow*>(data);
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	copy_tree(fixture_maildir(), mail);
	index_ok(mail, db);
	const auto before = unique_names_of(db);
	const std::pair<const char*, const char*> moves[] = {
		{"cur/1700000001.M1P1.fixture:2,S", "cur/1700000001.M1P1.fixture:2,FS"},
		{"cur/1700000005.M5P1.fixture:2,S", "archive/2024/cur/1700000005.M5P1.fixture:2,S"},
		{"cur/1700000006.M6P1.fixture:2,S", "Lists/Dev/cur/1700000006.M6P1.fixture:2,RS"},
	};
	for (const auto& [from, to] : moves)
		g_assert_cmpint(g_rename((mail + "/" + from).c_str(), (mail + "/" + to).c_str()), ==, 0);
	write_file(mail + "/Lists/Dev/cur/1700000006.M6P1.fixture:2,RS",
	           "Subject: moved and changed\n\nmovedword\n");
	write_file(mail + "/cur/1700000007.M7P1.fixture:2,S", "Subject: changed\n\nchangedword\n");
	for (int i = 0; i < 6; ++i)
		write_file(mail + "/new/17000002" + std::to_string(i) + ".M8" + std::to_string(i) + "P1.more",
		           "Subject: more\n\nmoreword\n");

	const Run killed = index(mail, db, {row.batch}, {std::string{"VEK_INDEX_TEST_KILL_AFTER="} + row.kill});
	g_assert_cmpint(killed.signal, ==, SIGKILL);
	auto after = unique_names_of(db);
	for (const auto& [name, count] : after)
		if (count != 1)
			g_error("%s: %d documents", name.c_str(), count);
	for (const auto& [name, count] : before)
		if (!after.count(name))
			g_error("%s: lost", name.c_str());
	index_ok(mail, db);
	assert_text(dump(db), clean_dump(mail));
}

// Renames that change only where a file is and its flags are written into
// the documents in place, term by term; the index they leave answers as a
// clean index of the same Maildir does: each document has the same terms,
// wdf and positions, values and record, and each field finds the same
// files. With the flag tags synchronized, the tags follow the new flags.
namespace {
struct InPlaceRow {
	const char* name;
	const char* config; // the configuration file, when there is one
};

// Each term of each document with its wdf, which the dump leaves out, by
// path.
std::string
wdf_of(const std::string& path)
{
	const Xapian::Database db{path};
	std::map<std::string, std::string> docs;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		const Xapian::Document doc = db.get_document(*it);
		std::string& text = docs[doc.get_value(SlotPath)];
		for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t)
			text += *t + " " + std::to_string(t.get_wdf()) + "\n";
	}
	std::string all;
	for (const auto& [p, text] : docs)
		all += "== " + p + "\n" + text;
	return all;
}
} // namespace

static const InPlaceRow in_place_rows[] = {
	{"flags", nullptr},
	{"flag-tags", "[maildir]\nsynchronize_flags=true\n"},
};

static void
test_in_place_renames_answer_as_fresh(gconstpointer data)
{
	const auto& row = *static_cast<const InPlaceRow*>(data);
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db", fresh = dir / "fresh";
	std::vector<std::string> env;
	if (row.config) {
		g_assert_cmpint(g_mkdir_with_parents((dir / "config/vek").c_str(), 0700), ==, 0);
		write_file(dir / "config/vek/config", row.config);
		env.push_back("XDG_CONFIG_HOME=" + dir / "config");
	}
	copy_tree(fixture_maildir(), mail);
	g_assert_cmpint(index(mail, db, {}, env).status, ==, ExitOk);
	const std::pair<const char*, const char*> renames[] = {
		// A flag added, one taken off, all taken off, all given.
		{"cur/1700000001.M1P1.fixture:2,S", "cur/1700000001.M1P1.fixture:2,RS"},
		{"cur/1700000004.M4P1.fixture:2,FS", "cur/1700000004.M4P1.fixture:2,F"},
		{"cur/1700000020.M20P1.allflags:2,DFPRST", "cur/1700000020.M20P1.allflags:2,"},
		{"cur/1700000022.M22P1.unread:2,", "cur/1700000022.M22P1.unread:2,DFPRST"},
		// Seen by a mail reader: new/ to cur/.
		{"new/1700000003.M3P1.fixture", "cur/1700000003.M3P1.fixture:2,S"},
		// An attachment's flag kept; a move to another folder.
		{"cur/1700000040.M40P1.forward:2,S", "cur/1700000040.M40P1.forward:2,RS"},
		{"cur/1700000005.M5P1.fixture:2,S",
	         "archive/2024/cur/1700000005.M5P1.fixture:2,FS"},
	};
	for (const auto& [from, to] : renames)
		g_assert_cmpint(g_rename((mail + "/" + from).c_str(), (mail + "/" + to).c_str()),
		                ==, 0);
	const Run run = index(mail, db, {}, env);
	g_assert_cmpint(run.status, ==, ExitOk);
	g_assert_true(contains(run.out + run.err, "7 moved"));
	g_assert_cmpint(index(mail, fresh, {}, env).status, ==, ExitOk);

	assert_text(dump(db), dump(fresh));
	assert_text(wdf_of(db), wdf_of(fresh));
	for (const char* query :
	     {"flag:seen", "flag:replied", "flag:flagged", "flag:draft", "flag:passed",
	      "flag:trashed", "flag:unread", "flag:new", "flag:attach", "maildir:/",
	      "maildir:/archive/2024", "path:cur/1700000001.M1P1.fixture:2,RS", "tag:unread",
	      "tag:replied", "tag:flagged", "zebracorn", "\"quick brown fox\"", "subject:quarterly",
	      "from:alice@example.com"}) {
		const Run in_place = run_vek({"find", "--db=" + db, "--format=json", query}, env);
		const Run clean = run_vek({"find", "--db=" + fresh, "--format=json", query}, env);
		if (in_place.status != clean.status || in_place.out != clean.out)
			g_error("%s: %s\nbut a clean index: %s", query, in_place.out.c_str(),
			        clean.out.c_str());
	}
}

// Messages renamed all through the runs, as a mail reader does while vek
// index runs (flags changed, new/ to cur/): each run leaves every message
// indexed once, none twice and none lost, and once the renames stop a run
// ends where a clean index would.
namespace {
struct RenameRow {
	const char* name;
	unsigned pause_us; // between two renames
};
} // namespace

static const RenameRow rename_rows[] = {
	{"busy", 0},
	{"sparse", 300},
};

static void
test_renames_during_runs(gconstpointer data)
{
	const auto& row = *static_cast<const RenameRow*>(data);
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	make_folder(mail);
	constexpr size_t Messages = 200;
	constexpr int Runs = 6;
	std::vector<std::string> paths;
	for (size_t i = 0; i < Messages; ++i) {
		const std::string unique = std::to_string(1700000000 + i) + ".M" +
		                           std::to_string(i) + "P1.race";
		paths.push_back(mail + (i % 2 ? "/new/" + unique : "/cur/" + unique + ":2,S"));
		write_file(paths.back(),
		           "Subject: race\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nraceword\n");
	}
	index_ok(mail, db);
	std::atomic<bool> done{false};
	std::thread mover{[&] {
		for (size_t n = 0; !done; ++n) {
			std::string& from = paths[n % Messages];
			std::string to = from;
			if (const auto at = to.find("/new/"); at != std::string::npos)
				to.replace(at, 5, "/cur/").append(":2,S");
			else if (to.size() > 4 && to.compare(to.size() - 4, 4, ":2,S") == 0)
				to.replace(to.size() - 1, 1, "RS");
			else
				to.replace(to.size() - 2, 2, "S");
			if (rename(from.c_str(), to.c_str()) == 0)
				from = to;
			if (row.pause_us)
				g_usleep(row.pause_us);
		}
	}};
	for (int run = 0; run < Runs; ++run) {
		const Run ran = index(mail, db);
		g_assert_cmpint(ran.status, ==, ExitOk);
		const auto names = unique_names_of(db);
		for (const auto& [name, count] : names)
			if (count != 1)
				g_error("run %d: %s: %d documents", run, name.c_str(), count);
		g_assert_cmpuint(names.size(), ==, Messages);
	}
	done = true;
	mover.join();
	index_ok(mail, db);
	assert_text(dump(db), clean_dump(mail));
}

// Two copies of a message in one folder (new/ and cur/, one unique name)
// are two documents, and a copy removed is removed from the index: what
// keeps a message that a scan may have missed keeps no copy that is gone.
static void
test_copies_in_one_folder()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	make_folder(mail);
	for (const char* name : {"/new/1.M1P1.copy", "/cur/1.M1P1.copy:2,S"})
		write_file(mail + name,
		           "Subject: copy\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\ncopyword\n");
	index_ok(mail, db);
	g_assert_cmpuint(Xapian::Database{db}.get_termfreq("Bcopyword"), ==, 2);
	g_assert_cmpint(g_unlink((mail + "/new/1.M1P1.copy").c_str()), ==, 0);
	const Run run = index_ok(mail, db);
	g_assert_true(contains(run.err, ": 0 added, 0 updated, 0 moved, 1 removed, 1 unchanged"));
	assert_text(dump(db), clean_dump(mail));
}

// Ctrl-C and SIGTERM stop a run at the next message: what was done is
// committed, the summary says so, the exit status names the signal, and
// the next run ends where a clean index would.
namespace {
struct StopRow {
	const char* name;
	const char* kill; // VEK_INDEX_TEST_KILL_AFTER
	const char* batch;
	int status;
};
} // namespace

static const StopRow stop_rows[] = {
	{"sigint-parts", "10:INT", "--batch=2", 128 + SIGINT},
	{"sigterm-parts", "10:TERM", "--batch=2", 128 + SIGTERM},
	{"sigterm-one-writer", "10:TERM", "--batch=100", 128 + SIGTERM},
};

static void
test_stopped(gconstpointer data)
{
	const auto* row = static_cast<const StopRow*>(data);
	TempDir dir;
	const std::string db = dir / "db";
	const Run stopped = index(fixture_maildir(), db, {row->batch},
	                          {std::string{"VEK_INDEX_TEST_KILL_AFTER="} + row->kill});
	g_assert_cmpint(stopped.status, ==, row->status);
	g_assert_true(contains(stopped.err, "; stopped\n"));
	{
		// The ten messages read before the signal, and the one it came in.
		const Xapian::Database x{db};
		g_assert_cmpuint(x.get_doccount(), >=, 8);
		g_assert_cmpuint(x.get_doccount(), <=, 11);
	}
	index_ok(fixture_maildir(), db);
	assert_text(dump(db), clean_dump(fixture_maildir()));
}

// A signal during the merge, or a compaction, ends the run at once, by the
// signal: the new database is written beside the index, so that what was
// committed is all there, and the next run merges and ends where a clean
// index would.
static void
test_stopped_in_merge()
{
	TempDir dir;
	const std::string db = dir / "db";
	for (const bool compact : {false, true})
		for (const char* kill : {"merge:INT", "merge:TERM", "merge"}) {
			if (compact)
				index_ok(fixture_maildir(), db);
			const Run stopped = index(
				fixture_maildir(), db, {compact ? "--compact" : "--batch=2"},
				{std::string{"VEK_INDEX_TEST_KILL_AFTER="} + kill});
			g_assert_cmpint(stopped.signal, ==,
			                contains(kill, "INT")    ? SIGINT
			                : contains(kill, "TERM") ? SIGTERM
			                                         : SIGKILL);
			const Run found = run_vek({"find", "--db=" + db, "--count", "--files",
			                           "flag:seen or not flag:seen"});
			assert_text(found.out, "20\n");
			index_ok(fixture_maildir(), db);
			assert_text(dump(db), clean_dump(fixture_maildir()));
			const char* argv[] = {"rm", "-r", db.c_str(), nullptr};
			g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
			                           G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
			                           nullptr, nullptr, nullptr));
		}
}

// The name of the main database that the stub in db lists.
static std::string
main_name(const std::string& db)
{
	const std::string stub = read_file(db + "/XAPIANDB");
	g_assert_true(g_str_has_prefix(stub.c_str(), "glass main.") &&
	              stub.find('\n') == stub.size() - 1);
	return stub.substr(6, stub.size() - 7);
}

// The size of the files of the main database that the stub in db lists.
static uint64_t
main_bytes(const std::string& db)
{
	const std::string main = db + "/" + main_name(db);
	uint64_t bytes = 0;
	GDir* dir = g_dir_open(main.c_str(), 0, nullptr);
	g_assert_nonnull(dir);
	while (const char* name = g_dir_read_name(dir)) {
		struct stat st {};
		g_assert_cmpint(stat((main + "/" + name).c_str(), &st), ==, 0);
		bytes += static_cast<uint64_t>(st.st_size);
	}
	g_dir_close(dir);
	return bytes;
}

// Messages of words drawn from a vocabulary by a fixed sequence, in the
// folder dir: the same for the same numbers, and many enough words that an
// index of a thousand is mostly posting lists and positions, some
// megabytes, as an index of real mail is.
static void
write_generated(const std::string& dir, unsigned from, unsigned to, const char* word = "")
{
	constexpr unsigned Vocabulary = 20000, WordsPerMessage = 150;
	for (unsigned n = from; n < to; ++n) {
		uint64_t state = n * 2654435761u + 1;
		std::string body;
		for (unsigned i = 0; i < WordsPerMessage; ++i) {
			state = state * 6364136223846793005u + 1442695040888963407u;
			body += "w" + std::to_string((state >> 33) % Vocabulary) +
			        (i % 12 == 11 ? "\n" : " ");
		}
		write_file(dir + "/cur/" + std::to_string(1700000000 + n) + ".M" +
		                   std::to_string(n) + "P1.gen:2,S",
		           "From: Sender " + std::to_string(n % 50) + " <s" +
		                   std::to_string(n % 50) + "@example.com>\nSubject: message " +
		                   std::to_string(n) + "\nMessage-ID: <" + std::to_string(n) +
		                   "@gen>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n" + word + "\n" +
		                   body);
	}
}

// After a run that deletes or changes 1% of the messages, the database is
// at most a fifth larger than a fresh index of what is left, and answers
// as that does; vek index --compact compacts after any run. New mail, and
// flags changed in place, bring no compaction: a compaction gives back the
// room that removed and replaced messages leave, which a run killed
// half-way has counted as far as it committed.
namespace {
struct SizeRow {
	const char* name;
	void (*change)(const std::string& mail, unsigned n); // of the n-th message
	const char* option;
	double at_most;   // times the fresh size (0: more than MaxGrowth times)
	bool compacts;    // whether the runs after the first compact main
	unsigned runs;    // over which the changes are spread (0: one)
	const char* kill; // a first run killed once this many messages are read
};

std::string
generated_path(const std::string& mail, unsigned n)
{
	return mail + "/cur/" + std::to_string(1700000000 + n) + ".M" + std::to_string(n) +
	       "P1.gen:2,S";
}

} // namespace

constexpr unsigned GeneratedMessages = 1500;
constexpr unsigned ChangedEvery = 100; // 1%
// Indexes maildir into a new db, then compacts it as a large first run
// merges it: the merge notes the size it left. One writer, so that the
// size is the same at each run.
static void
index_compacted(const std::string& maildir, const std::string& db)
{
	index_ok(maildir, db);
	index_ok(maildir, db, {"--compact"});
}
// New messages for each changed one: new mail grows a merged index past
// the bound of a compaction well before 1% of it has come.
constexpr unsigned NewPerChange = 4;

static const SizeRow size_rows[] = {
	{"deleted",
         [](const std::string& mail, unsigned n) {
		 g_assert_cmpint(g_unlink(generated_path(mail, n).c_str()), ==, 0);
	 },
         nullptr, 1.2, true, 0, nullptr},
	{"rewritten",
         [](const std::string& mail, unsigned n) {
		 g_assert_cmpint(g_unlink(generated_path(mail, n).c_str()), ==, 0);
		 write_generated(mail, n, n + 1, "rewritten");
	 },
         nullptr, 1.2, true, 0, nullptr},
	// Most rewritten by the killed run, the rest by the next: too few to
        // compact unless the killed run's are counted.
	{"rewritten-killed",
         [](const std::string& mail, unsigned n) {
		 g_assert_cmpint(g_unlink(generated_path(mail, n).c_str()), ==, 0);
		 write_generated(mail, n, n + 1, "rewritten");
	 },
         nullptr, 1.2, true, 0, "12"},
	{"flags-changed",
         [](const std::string& mail, unsigned n) {
		 const std::string path = generated_path(mail, n);
		 g_assert_cmpint(
			 g_rename(path.c_str(), (path.substr(0, path.size() - 1) + "RS").c_str()),
			 ==, 0);
	 },
         nullptr, 1.2, false, 0, nullptr},
	// New mail splits the full blocks of the merge: past the bound of the
        // size, and not compacted all the same.
	{"new-mail",
         [](const std::string& mail, unsigned n) {
		 const unsigned first = GeneratedMessages + n / ChangedEvery * NewPerChange;
		 write_generated(mail, first, first + NewPerChange);
	 },
         nullptr, 0, false, 5, nullptr},
	// Well below the bound of a compaction by itself.
	{"asked",
         [](const std::string& mail, unsigned n) {
		 if (n == 0)
			 g_assert_cmpint(g_unlink(generated_path(mail, n).c_str()), ==, 0);
	 },
         "--compact", 1.01, true, 0, nullptr},
};

static void
test_size_after_changes(gconstpointer data)
{
	const auto& row = *static_cast<const SizeRow*>(data);
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	make_folder(mail);
	write_generated(mail, 0, GeneratedMessages);
	index_compacted(mail, db);
	const std::string merged = main_name(db);
	const std::vector<std::string> options = row.option ? std::vector<std::string>{row.option}
	                                                    : std::vector<std::string>{};
	const unsigned runs = std::max(row.runs, 1u);
	const unsigned per_run = GeneratedMessages / ChangedEvery / runs;
	for (unsigned run = 0; run < runs; ++run) {
		for (unsigned i = run * per_run; i < (run + 1) * per_run; ++i)
			row.change(mail, i * ChangedEvery);
		if (row.kill) {
			// One writer, committing every two: as many replaced as
			// committed are counted.
			const Run killed = index(
				mail, db, {"--batch=2"},
				{std::string{"VEK_INDEX_TEST_KILL_AFTER="} + row.kill});
			g_assert_cmpint(killed.signal, ==, SIGKILL);
			const Xapian::Database x{db};
			g_assert_cmpuint(x.get_termfreq("Brewritten"), >, 0);
			assert_text(x.get_metadata("vek-replaced"),
			            std::to_string(x.get_termfreq("Brewritten")));
		}
		index_ok(mail, db, options);
		if (!row.compacts)
			assert_text(main_name(db), merged);
	}
	if (row.compacts)
		g_assert_true(main_name(db) != merged);
	const TempDir fresh;
	index_compacted(mail, fresh / "db");
	const uint64_t bytes = main_bytes(db), fresh_bytes = main_bytes(fresh / "db");
	g_test_message("%" G_GUINT64_FORMAT " bytes, fresh %" G_GUINT64_FORMAT, bytes, fresh_bytes);
	if (row.at_most > 0)
		g_assert_cmpfloat(static_cast<double>(bytes), <=,
		                  row.at_most * static_cast<double>(fresh_bytes));
	else
		g_assert_cmpfloat(static_cast<double>(bytes), >,
		                  MaxGrowth * static_cast<double>(fresh_bytes));
	assert_text(dump(db), dump(fresh / "db"));
}

// What a run of vek index with option writes to a terminal of the type
// term, or "" when there is no terminal (the test has been skipped).
static std::string
progress_shown(const char* term, const char* option = "--batch=4")
{
	VekTest::Pty pty;
	if (!pty.ok())
		return {};
	// vek index opens the terminal by its name.
	pty.close_slave();
	const int master = pty.master();
	Limits limits;
	limits.err_tty = pty.name();
	TempDir dir;
	const Run run = index(fixture_maildir(), dir / "db", {option},
	                      {std::string{"TERM="} + term}, limits);
	g_assert_cmpint(run.status, ==, ExitOk);
	std::string shown;
	char buf[4096];
	g_assert_cmpint(fcntl(master, F_SETFL, O_NONBLOCK), ==, 0);
	for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
		shown.append(buf, static_cast<size_t>(n));
	return shown;
}

static void
assert_shown(const std::string& shown, std::initializer_list<const char*> parts)
{
	for (const char* part : parts)
		if (!contains(shown, part))
			g_error("no '%s' in: %s", part, g_strescape(shown.c_str(), nullptr));
}

// On a terminal, a progress line that is rewritten in place (messages read
// and to read; the rate and the time left only from a hundred messages
// read on, which a run of the fixture never reaches), then the summary on
// a clean line.
static void
test_progress_on_terminal()
{
	const auto shown = progress_shown("xterm");
	if (shown.empty())
		return;
	assert_shown(shown,
	             {"\r\033[Kvek index: 1/23 messages\r", "\r\033[Kvek index: 23/23 messages\r",
	              "\r\033[Kvek index: 23 messages read; merging the parts",
	              "\r\033[Kvek index: 23 messages in 4 folders: 20 added"});
	g_assert_false(contains(shown, "/s,"));
	// One writer, then a compaction.
	assert_shown(progress_shown("xterm", "--compact"),
	             {"\r\033[Kvek index: 23/23 messages\r",
	              "\r\033[Kvek index: compacting the database\r\033[K",
	              "\r\033[Kvek index: 23 messages in 4 folders: 20 added"});
}

// A dumb terminal takes no escapes: the line is drawn over with blanks.
static void
test_progress_on_dumb_terminal()
{
	const auto shown = progress_shown("dumb");
	if (shown.empty())
		return;
	assert_shown(shown, {"\rvek index: 1/23 messages\r", "\rvek index: 23/23 messages\r",
	                     "\rvek index: 23 messages in 4 folders: 20 added"});
	g_assert_false(contains(shown, "\033"));
}

// Where no terminal can be opened, the test that needs one skips.
static void
test_no_terminal()
{
	VekTest::check_skips_without_pts(
		{"/index/progress-on-terminal", "/index/progress-on-dumb-terminal"});
}

// A disk that fills up: the run fails with a clear error, the database
// keeps what was committed, and a later run completes it.
static void
test_full_disk()
{
	TempDir dir;
	const std::string db = dir / "db";
	Limits limits;
	limits.file_size = 24 * 1024;
	const Run full = index(fixture_maildir(), db, {"--batch=2"}, {}, limits);
	g_assert_cmpint(full.status, ==, ExitTrouble);
	g_assert_true(contains(full.err, "vek index: " + db + ": "));
	{
		const Xapian::Database x{db};
		g_assert_cmpuint(x.get_doccount(), <, 20);
	}
	index_ok(fixture_maildir(), db);
	assert_text(dump(db), clean_dump(fixture_maildir()));
}

// A second writer is refused at once, with a clear word; readers are not.
static void
test_second_writer()
{
	TempDir dir;
	const std::string db = dir / "db";
	index_ok(fixture_maildir(), db);
	Xapian::WritableDatabase writer{db, Xapian::DB_OPEN};
	const Run second = index(fixture_maildir(), db);
	g_assert_cmpint(second.status, ==, ExitTrouble);
	assert_text(second.err, ("vek index: " + db +
	                 ": another vek index is writing this database; wait until it is done\n")
	                    );
	const Xapian::Database reader{db};
	g_assert_cmpuint(reader.get_doccount(), ==, 20);
}

// Where the Maildir and the database are when not given.
static void
test_default_places()
{
	TempDir dir;
	// $XDG_CACHE_HOME/vek, made for its owner alone.
	Run run = run_vek({"index"}, {"MAILDIR=" + fixture_maildir(), "XDG_CACHE_HOME=" + dir / "cache"});
	g_assert_cmpint(run.status, ==, ExitOk);
	struct stat st {};
	g_assert_cmpint(stat((dir / "cache/vek").c_str(), &st), ==, 0);
	g_assert_cmpint(st.st_mode & 0777, ==, 0700);
	g_assert_cmpuint(Xapian::Database{dir / "cache/vek"}.get_doccount(), ==, 20);

	// ~/.cache/vek and ~/Maildir.
	copy_tree(fixture_maildir(), dir / "Maildir");
	run = run_vek({"index"}, {"MAILDIR", "XDG_CACHE_HOME", "HOME=" + dir.path});
	g_assert_cmpint(run.status, ==, ExitOk);
	g_assert_cmpuint(Xapian::Database{dir / ".cache/vek"}.get_doccount(), ==, 20);
}

// Bad command lines and places get a clear word and exit status 2.
namespace {
struct ErrorRow {
	const char* name;
	const char* args; // blank separated; $TMP is a fresh directory
	const char* err;  // a part of standard error, $TMP replaced
};
} // namespace

static const ErrorRow error_rows[] = {
	{"no-maildir", "index --maildir=$TMP/none --db=$TMP/db", "$TMP/none: not a readable directory"},
	{"db-in-maildir", "index --maildir=$TMP --db=$TMP/db",
	 "$TMP/db: the database cannot be inside the Maildir"},
	{"bad-option", "index --nonsense", "vek index: Unknown option --nonsense"},
	{"argument", "index extra", "vek index: unexpected argument 'extra'"},
	{"negative-jobs", "index --jobs=-1", "--jobs and --batch take a positive number"},
	{"db-not-empty", "index --maildir=$SRC --db=$TMP",
	 "$TMP: holds other files and no vek index; give an empty or new directory"},
};

// text with $TMP replaced by tmp and $SRC by the fixture Maildir.
static std::string
with_tmp(const char* text, const std::string& tmp)
{
	std::string s{text};
	for (size_t at; (at = s.find("$TMP")) != std::string::npos;)
		s.replace(at, 4, tmp);
	for (size_t at; (at = s.find("$SRC")) != std::string::npos;)
		s.replace(at, 4, fixture_maildir());
	return s;
}

static void
test_error(gconstpointer data)
{
	const auto* row = static_cast<const ErrorRow*>(data);
	TempDir dir;
	write_file(dir / "notes.txt", "a file of the user's\n");
	g_auto(GStrv) args = g_strsplit(with_tmp(row->args, dir.path).c_str(), " ", -1);
	const Run run = run_vek(std::vector<std::string>(args, args + g_strv_length(args)));
	g_assert_cmpint(run.status, ==, ExitTrouble);
	if (!contains(run.err, with_tmp(row->err, dir.path)))
		g_error("stderr: %s", run.err.c_str());
	// A refused run leaves nothing behind.
	g_assert_false(g_file_test((dir / "lock").c_str(), G_FILE_TEST_EXISTS));
}

// A Maildir that holds no folder (a mistyped path, a disk not mounted) is
// refused before it can empty the index.
static void
test_no_folders()
{
	TempDir dir;
	const std::string db = dir / "db";
	copy_tree(fixture_maildir(), dir / "mail");
	index_ok(dir / "mail", db);
	g_assert_cmpint(g_rename((dir / "mail").c_str(), (dir / "away").c_str()), ==, 0);
	g_assert_cmpint(g_mkdir((dir / "mail").c_str(), 0700), ==, 0);
	const Run run = index(dir / "mail", db);
	g_assert_cmpint(run.status, ==, ExitTrouble);
	assert_text(run.err, "vek index: " + dir / "mail" +
	                         ": no folder with cur/ and new/ in it or below it; "
	                         "nothing was changed\n");
	g_assert_cmpuint(Xapian::Database{db}.get_doccount(), ==, 20);
}

// A schema or a Maildir that the database was not made for is refused.
static void
test_foreign_database()
{
	TempDir dir;
	const std::string db = dir / "db";
	index_ok(fixture_maildir(), db);
	copy_tree(fixture_maildir(), dir / "other");
	Run run = index(dir / "other", db);
	g_assert_cmpint(run.status, ==, ExitTrouble);
	g_assert_true(contains(run.err, "indexes the Maildir " + fixture_maildir()));
	{
		Xapian::WritableDatabase w{db};
		w.set_metadata(std::string{SchemaKey}, "0");
	}
	run = index(fixture_maildir(), db);
	g_assert_cmpint(run.status, ==, ExitTrouble);
	g_assert_true(contains(run.err, "not a database of this version of vek; "
	                                "'vek index --rebuild' makes it anew"));
}

// A Maildir in dir of one message, text.
static std::string
one_message_maildir(const TempDir& dir, const char* text)
{
	const std::string mail = dir / "mail";
	make_folder(mail);
	write_file(mail + "/cur/1700000001.M1P1.one:2,S", text);
	return mail;
}

// The stem language: chosen when the index is made, kept in it, followed
// by vek find; another one is refused on either side.
struct StemRow {
	const char* name;
	std::vector<std::string> first;  // vek index's options when it is made
	std::vector<std::string> second; // a second run's, when not empty
	int second_status;
	std::vector<std::string> find; // vek find's options and query
	int find_status;
	const char* shown;    // in the output (or the error) of the last run
	const char* config{}; // the configuration file, when there is one
	std::vector<std::string> tag{}; // vek tag's arguments, run before vek find
};

constexpr int ExitNone = 1;

static const StemRow stem_rows[] = {
	{"english-by-default", {}, {}, ExitOk, {"body:patch"}, ExitOk, "M1P1.one"},
	{"german", {"--stem=german"}, {}, ExitOk, {"subject:katze"}, ExitOk, "M1P1.one"},
	{"german-kept", {"--stem=german"}, {"--quiet"}, ExitOk, {"katze"}, ExitOk, "M1P1.one"},
	{"none-in-both", {"--stem=none"}, {}, ExitOk, {"body:patch"}, ExitNone, ""},
	{"none-finds-words", {"--stem=none"}, {}, ExitOk, {"body:patches"}, ExitOk, "M1P1.one"},
	{"find-none-on-german",
         {"--stem=german"},
         {},
         ExitOk,
         {"--stem=none", "katzen"},
         ExitOk,
         "M1P1.one"},
	{"find-other-language",
         {"--stem=german"},
         {},
         ExitOk,
         {"--stem=english", "katze"},
         ExitTrouble,
         "holds the stems of german; give --stem=german or none"},
	{"index-other-language",
         {},
         {"--stem=german"},
         ExitTrouble,
         {},
         0,
         "holds the stems of english, not german; index into a new --db"},
	{"index-same-language", {}, {"--stem=english"}, ExitOk, {}, 0, "0 added"},
	{"index-unknown-language",
         {"--stem=none"},
         {"--stem=klingon"},
         ExitTrouble,
         {},
         0,
         "--stem is none or a language that Xapian stems, not 'klingon'"},
	{"configured",
         {},
         {},
         ExitOk,
         {"subject:katze"},
         ExitOk,
         "M1P1.one",
         "[index]\nstem=german\n"},
	{"option-over-configuration",
         {"--stem=none"},
         {},
         ExitOk,
         {"subject:katze"},
         ExitNone,
         "",
         "[index]\nstem=german\n"},
	{"tag-follows-index",
         {"--stem=german"},
         {},
         ExitOk,
         {"tag:cats"},
         ExitOk,
         "M1P1.one",
         nullptr,
         {"+cats", "--", "katzem"}},
};

static void
test_stem(gconstpointer data)
{
	const auto& row = *static_cast<const StemRow*>(data);
	TempDir dir;
	const std::string db = dir / "db";
	const std::string mail = one_message_maildir(
		dir, "From: A <a@example.com>\nSubject: Katzen\n\nThe patches are ready.\n");
	std::vector<std::string> env;
	if (row.config) {
		g_assert_cmpint(g_mkdir_with_parents((dir / "config/vek").c_str(), 0700), ==, 0);
		write_file(dir / "config/vek/config", row.config);
		env.push_back("XDG_CONFIG_HOME=" + dir / "config");
	}
	Run run = index(mail, db, row.first, env);
	g_assert_cmpint(run.status, ==, ExitOk);
	if (!row.second.empty()) {
		run = index(mail, db, row.second, env);
		g_assert_cmpint(run.status, ==, row.second_status);
	}
	if (!row.tag.empty()) {
		std::vector<std::string> args{"tag", "--db=" + db};
		args.insert(args.end(), row.tag.begin(), row.tag.end());
		g_assert_cmpint(run_vek(args, env).status, ==, ExitOk);
	}
	if (!row.find.empty()) {
		std::vector<std::string> args{"find", "--format=path", "--db=" + db};
		args.insert(args.end(), row.find.begin(), row.find.end());
		run = run_vek(args, env);
		g_assert_cmpint(run.status, ==, row.find_status);
	}
	const std::string shown = run.out + run.err;
	if (!contains(shown, row.shown))
		g_printerr("%s", shown.c_str());
	g_assert_true(contains(shown, row.shown));
}

// Bcc, which sent mail keeps, is searched as To and Cc are, alone and in
// recip: and contact:; Delivered-To, the reader's own address on every
// message, is not.
struct BccRow {
	const char* name;
	const char* query;
	int status;
};

static const BccRow bcc_rows[] = {
	{"bcc-word", "bcc:carol", ExitOk},
	{"bcc-address", "bcc:carol@example.com", ExitOk},
	{"recip", "recip:carol@example.com", ExitOk},
	{"contact", "contact:jones", ExitOk},
	{"not-to", "to:carol", ExitNone},
	{"delivered-to-left-out", "recip:me@example.net", ExitNone},
};

static void
test_bcc(gconstpointer data)
{
	const auto& row = *static_cast<const BccRow*>(data);
	TempDir dir;
	const std::string db = dir / "db";
	const std::string mail = one_message_maildir(
		dir, "Delivered-To: me@example.net\nFrom: Me <me@example.net>\n"
		     "To: Alice <alice@example.com>\nBcc: Carol Jones <carol@example.com>\n"
		     "Subject: plans\n\nSee you.\n");
	index_ok(mail, db);
	const Run run = run_vek({"find", "--format=path", "--db=" + db, row.query});
	g_assert_cmpint(run.status, ==, row.status);
}

// A stop does not wait for a reader that is stuck in a message: here the
// reader's open of the second message waits on the test's write lease,
// which the kernel would break only after lease-break-time (45 s by
// default). The run ends with what it committed while the lease still
// holds, and the next run reads the rest.
static void
test_stop_leaves_stuck_reader()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	make_folder(mail);
	const std::string first = mail + "/cur/1.M1P1.first:2,S",
			  stuck = mail + "/cur/2.M2P1.stuck:2,S";
	write_file(first, "Subject: first\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nfirstword\n");
	write_file(stuck, "Subject: stuck\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nstuckword\n");
	// The lease's break is told by SIGIO, to this thread alone.
	sigset_t sigio;
	sigemptyset(&sigio);
	sigaddset(&sigio, SIGIO);
	g_assert_cmpint(pthread_sigmask(SIG_BLOCK, &sigio, nullptr), ==, 0);
	const int fd = open(stuck.c_str(), O_RDWR);
	g_assert_cmpint(fd, >=, 0);
	const struct f_owner_ex owner {
		F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))
	};
	if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
		close(fd);
		pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
		g_test_skip("no file leases on this file system");
		return;
	}
	const Child child = start_program(
		g_getenv("VEK"), {"index", "--maildir=" + mail, "--db=" + db, "--jobs=1"}, {}, {});
	int signo = 0;
	g_assert_cmpint(sigwait(&sigio, &signo), ==, 0); // the reader is stuck in its open
	g_assert_cmpint(kill(child.pid, SIGINT), ==, 0);
	const Run stopped = wait_program(child);
	// Still breaking: the kernel did not time it out, so nobody waited for it.
	struct stat st {};
	g_assert_cmpint(fstat(fd, &st), ==, 0);
	bool breaking = false;
	for (const auto& line : VekTest::lines_of(read_file("/proc/locks")))
		breaking |= contains(line, " LEASE  BREAKING ") &&
		            contains(line, ":" + std::to_string(st.st_ino) + " ");
	fcntl(fd, F_SETLEASE, F_UNLCK);
	close(fd);
	pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
	g_assert_cmpint(stopped.status, ==, 128 + SIGINT);
	g_assert_true(contains(stopped.err, "; stopped\n"));
	g_assert_true(breaking);
	g_assert_cmpuint(Xapian::Database{db}.get_termfreq("Bstuckword"), ==, 0);
	index_ok(mail, db);
	assert_text(dump(db), clean_dump(mail));
}

// Nesting: n containers of kind around a text part with its own word.
static std::string
nested_message(size_t depth, bool multipart)
{
	std::string text = "From: Deep <deep@example.com>\nSubject: deep nesting\n";
	for (size_t i = 0; i < depth; ++i)
		text += multipart ? Vek::format("Content-Type: multipart/mixed; boundary=\"b%zu\"\n\n--b%zu\n", i, i)
		                  : std::string{"Content-Type: message/rfc822\n\n"};
	text += "Content-Type: text/plain\n\ninnermostword\n";
	if (multipart)
		for (size_t i = depth; i-- > 0;)
			text += Vek::format("--b%zu--\n", i);
	return text;
}

// MIME nested ten thousand levels deep is cut where it would overflow a
// stack (the message is indexed as far as that, with a warning); nesting
// within the bound is indexed whole.
namespace {
struct NestingRow {
	const char* name;
	size_t depth;
	bool multipart;
	bool cut;
};
} // namespace

static const NestingRow nesting_rows[] = {
	{"multipart-shallow", 100, true, false},
	{"multipart-10000", 10000, true, true},
	{"message-shallow", 100, false, false},
	{"message-10000", 10000, false, true},
};

static void
test_nesting(gconstpointer data)
{
	const auto* row = static_cast<const NestingRow*>(data);
	TempDir dir;
	make_folder(dir / "mail");
	write_file(dir / "mail/cur/1.M1P1.deep:2,S", nested_message(row->depth, row->multipart));
	const Run run = index_ok(dir / "mail", dir / "db");
	g_assert_cmpint(contains(run.err, "MIME parts nested too deep"), ==, row->cut);
	const Xapian::Database db{dir / "db"};
	assert_text(numbers_with(db, "Sdeep"), "1");
	assert_text(numbers_with(db, "Binnermostword"), row->cut ? "" : "1");
}

// Address groups nested a hundred thousand levels deep would overflow the
// stack of GMime's parser: the deeper ones are read as text, with a
// warning; nesting within the bound is read whole.
namespace {
struct GroupRow {
	const char* name;
	size_t depth;
	bool cut;
};
} // namespace

static const GroupRow group_rows[] = {
	{"shallow", 100, false},
	{"100000", 100000, true},
};

static void
test_nested_groups(gconstpointer data)
{
	const auto* row = static_cast<const GroupRow*>(data);
	std::string text = "From: Deep <deep@example.com>\nSubject: deep groups\nTo: ";
	for (size_t i = 0; i < row->depth; ++i)
		text += "g: ";
	text += "inner@example.com" + std::string(row->depth, ';') + "\n\nbody\n";
	TempDir dir;
	make_folder(dir / "mail");
	write_file(dir / "mail/cur/1.M1P1.groups:2,S", text);
	const Run run = index_ok(dir / "mail", dir / "db");
	g_assert_cmpint(contains(run.err, "address groups nested too deep"), ==, row->cut);
	const Xapian::Database db{dir / "db"};
	assert_text(numbers_with(db, "Sgroups"), "1");
	assert_text(numbers_with(db, "Tinner@example.com"), row->cut ? "" : "1");
}

// An attachment of 100 MB is not read as text; its name is indexed, and
// memory stays a small multiple of the message.
static void
test_huge_attachment()
{
	static constexpr size_t AttachmentBytes = 100 * 1024 * 1024;
	static constexpr long MaxRssKb = 3 * AttachmentBytes / 1024;
	TempDir dir;
	make_folder(dir / "mail");
	FILE* f = std::fopen((dir / "mail/cur/1.M1P1.huge:2,S").c_str(), "w");
	g_assert_nonnull(f);
	std::fputs("From: Big <big@example.com>\nSubject: huge\nMIME-Version: 1.0\n"
	           "Content-Type: multipart/mixed; boundary=\"h\"\n\n--h\n"
	           "Content-Type: text/plain\n\nsee the hugeattachmentword file\n--h\n"
	           "Content-Type: application/octet-stream\n"
	           "Content-Disposition: attachment; filename=\"huge-data.bin\"\n"
	           "Content-Transfer-Encoding: base64\n\n",
	           f);
	const std::string line = std::string(76, 'Q') + "\n";
	for (size_t written = 0; written < AttachmentBytes; written += line.size())
		std::fputs(line.c_str(), f);
	std::fputs("--h--\n", f);
	g_assert_cmpint(std::fclose(f), ==, 0);

	const Run run = index_ok(dir / "mail", dir / "db");
	if (!UnderThreadSanitizer) // its shadow memory is several times the program's
		g_assert_cmpint(run.max_rss_kb, <, MaxRssKb);
	const Xapian::Database db{dir / "db"};
	assert_text(numbers_with(db, "Bhugeattachmentword"), "1");
	assert_text(numbers_with(db, "Bhuge"), "1");
	assert_text(numbers_with(db, "Gattach"), "1");
	assert_text(numbers_with(db, "Bqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"), "");
}

// The readers' bounds: a file past the bound of a message is skipped
// before it is read, remembered and warned about once; a budget that lets
// one message be read at a time gives the same index; a bad bound is an
// error that names it.
static void
test_read_limits()
{
	TempDir dir;
	make_folder(dir / "mail");
	for (int i = 0; i != 8; ++i)
		write_file(dir / Vek::format("mail/cur/%d.M%dP1.m:2,S", i, i),
		           Vek::format("From: a@example.com\nDate: Sat, 02 Jan 2027 10:00:00 +0000\n"
		                       "Subject: message%d\n\n",
		                       i) +
		               std::string(static_cast<size_t>(i) * 300, 'x') + " word\n");
	const Run bounded = index(dir / "mail", dir / "db", {}, {"VEK_MAX_MESSAGE_SIZE=2k"});
	g_assert_cmpint(bounded.status, ==, ExitOk);
	assert_text(bounded.err.substr(0, bounded.err.find('\n') + 1),
	            "vek index: " + dir / "mail/cur/7.M7P1.m:2,S" +
	                ": skipped: larger than the bound of a message, 2048 bytes "
	                "($VEK_MAX_MESSAGE_SIZE); not read\n");
	const Run again = index(dir / "mail", dir / "db", {}, {"VEK_MAX_MESSAGE_SIZE=2k"});
	g_assert_cmpint(contains(again.err, "skipped:"), ==, false);
	{
		const Xapian::Database db{dir / "db"};
		assert_text(numbers_with(db, "Bword"), "0 1 2 3 4 5 6");
	}

	const std::string whole = clean_dump(dir / "mail");
	for (const char* budget : {"VEK_READ_MEMORY=1", "VEK_READ_MEMORY=1k", "VEK_READ_MEMORY"}) {
		TempDir scratch;
		const Run run = index(dir / "mail", scratch / "db", {"--jobs=8"}, {budget});
		g_assert_cmpint(run.status, ==, ExitOk);
		assert_text(dump(scratch / "db"), whole);
	}

	for (const char* bad : {"VEK_READ_MEMORY=lots", "VEK_MAX_MESSAGE_SIZE=0",
	                        "VEK_MAX_MESSAGE_SIZE=5g"}) {
		TempDir scratch;
		const Run run = index(dir / "mail", scratch / "db", {}, {bad});
		g_assert_cmpint(run.status, ==, ExitTrouble);
		const std::string name = std::string{bad}.substr(0, std::string{bad}.find('='));
		g_assert_true(contains(run.err, "$" + name + " is a size from 1 to "));
	}
}

// A folder, a message-id and an address longer than a term may be are
// indexed under cut and hashed terms, which vek find makes of them too; the
// rest of the Maildir is indexed as well.
static void
test_long_whole_terms()
{
	const std::string folder = std::string(130, 'f') + "/" + std::string(130, 'g');
	const std::string msgid = std::string(250, 'i') + "@example.com";
	const std::string address = std::string(250, 'a') + "@example.com";
	TempDir dir;
	make_folder(dir / "mail");
	make_folder(dir / ("mail/" + folder));
	write_file(dir / "mail/cur/1.M1P1.root:2,S",
	           "From: " + address + "\nMessage-ID: <" + msgid + ">\nSubject: root\n\nx\n");
	write_file(dir / ("mail/" + folder + "/cur/2.M2P1.long:2,S"),
	           "From: a@example.com\nSubject: long folder\n\nx\n");
	index_ok(dir / "mail", dir / "db");
	const Xapian::Database db{dir / "db"};
	g_assert_cmpuint(db.get_doccount(), ==, 2);
	for (auto it = db.allterms_begin(); it != db.allterms_end(); ++it)
		g_assert_cmpuint((*it).size(), <=, MaxTermBytes + 1);

	const std::pair<std::string, std::string> finds[] = {
		{"maildir:/" + folder, folder + "/cur/2.M2P1.long:2,S"},
		{"msgid:<" + msgid + ">", "cur/1.M1P1.root:2,S"},
		{"from:" + address, "cur/1.M1P1.root:2,S"},
	};
	for (const auto& [query, path] : finds) {
		const Run found = run_vek({"find", "--db=" + dir / "db", "--format=path", query});
		g_assert_cmpint(found.status, ==, ExitOk);
		assert_text(found.out, dir / ("mail/" + path + "\n"));
	}
}

// A file name is any bytes: the index keeps them exactly, --format=path
// and --open give them back as they are, and plain lines and warnings show
// each control character as an escape, never as it is.
namespace {
struct NameRow {
	const char* name;
	const char* file; // in cur/
	const char* shown;
};
} // namespace

static const NameRow name_rows[] = {
	{"newline", "1.M1P1.a\nb:2,S", "1.M1P1.a\\nb:2,S"},
	{"carriage-return", "2.M2P1.c\rd:2,S", "2.M2P1.c\\rd:2,S"},
	{"osc-title", "3.M3P1.\033]0;owned\007:2,S", "3.M3P1.\\x1b]0;owned\\x07:2,S"},
	{"clear-screen", "4.M4P1.\033[2J\033[H:2,S", "4.M4P1.\\x1b[2J\\x1b[H:2,S"},
	{"c1-csi", "5.M5P1.\xc2\x9b" "2J:2,S", "5.M5P1.\\u009b2J:2,S"},
};

// Whether text holds a C0 control but a tab or line end, or DEL; and with
// c1, a C1 control.
static bool
has_control(const std::string& text, bool c1 = true)
{
	return std::any_of(text.begin(), text.end(), [](char c) {
		       return (c >= 0 && c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
	       }) ||
	       (c1 && contains(text, "\xc2\x9b"));
}

static void
test_names_as_bytes(gconstpointer data)
{
	const auto& row = *static_cast<const NameRow*>(data);
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	make_folder(mail);
	const std::string path = mail + "/cur/" + row.file;
	write_file(path, "Subject: named\n\nnamedword\n");
	write_file(mail + "/cur/" + row.file + std::string{"-empty"}, "");
	const Run indexed = index_ok(mail, db);
	if (!contains(indexed.err, "vek index: " + mail + "/cur/" + row.shown + "-empty: skipped: empty file\n") ||
	    has_control(indexed.err))
		g_error("warning: %s", g_strescape(indexed.err.c_str(), nullptr));

	const Run paths = run_vek({"find", "--db=" + db, "--format=path", "namedword"});
	assert_text(paths.out, path + "\n");
	const Run plain = run_vek({"find", "--db=" + db, "namedword"});
	if (!contains(plain.out, "\tnamed (inbox)\t" + mail + "/cur/" + row.shown + "\n") ||
	    has_control(plain.out.substr(0, plain.out.size() - 1)))
		g_error("plain: %s", g_strescape(plain.out.c_str(), nullptr));
	const Run json = run_vek({"find", "--db=" + db, "--format=json", "namedword"});
	g_assert_cmpint(json.status, ==, ExitOk);
	g_assert_false(has_control(json.out.substr(0, json.out.size() - 1), false));

	// The play program gets the file's name to the byte.
	const std::string opened = dir / "opened", script = dir / "play.sh";
	write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + ".new && mv " + opened +
	                       ".new " + opened + "\n");
	g_assert_cmpint(g_chmod(script.c_str(), 0700), ==, 0);
	const Run open = run_vek({"find", "--db=" + db, "--open", "namedword"},
	                         {"VEK_PLAY_PROGRAM=" + script});
	g_assert_cmpint(open.status, ==, ExitOk);
	// It runs in a session of its own: wait for its file.
	for (int tries = 0; tries != 100 && !g_file_test(opened.c_str(), G_FILE_TEST_EXISTS); ++tries)
		g_usleep(50000);
	assert_text(read_file(opened), path);
}

// vek index over a Maildir that has not changed since the last complete
// run is answered by the launcher alone; any change, and any doubt, goes to
// the index module, which answers as it always did. A copy of the launcher
// where its modules are not tells which answered: it cannot load the
// module when it is not sure of the answer itself.

// The launcher, copied away from its modules.
static const std::string&
lone_launcher()
{
	static const TempDir dir;
	static const std::string path = [] {
		const std::string copy = dir / "vek";
		write_file(copy, read_file(g_getenv("VEK")));
		g_assert_cmpint(g_chmod(copy.c_str(), 0755), ==, 0);
		return copy;
	}();
	return path;
}

static Run
run_alone(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const Limits& limits = {})
{
	return run_program(lone_launcher(), args, env, limits);
}

// The lone launcher left the run to the module.
static void
assert_left_to_module(const Run& run)
{
	if (run.status != ExitTrouble || !contains(run.err, "vek: cannot load the module vek-index.so: "))
		g_error("answered alone (status %d): %s", run.status, run.err.c_str());
}

// Whether every directory above path lets others pass through it.
static bool
others_may_enter(const std::string& path)
{
	for (std::string dir = path; dir.size() > 1;) {
		dir = dir.substr(0, std::max<size_t>(dir.rfind('/'), 1));
		struct stat st {};
		if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
			return false;
	}
	return true;
}

// A file that cannot be read (no permission here; gone, or an I/O error,
// elsewhere) is not given up: every run warns of it once and tries it
// again, in a directory that did not change too, until it reads; a
// document it had stays meanwhile.
static void
test_unreadable_tried_again()
{
	TempDir dir;
	const std::string mail = dir / "mail", db = dir / "db";
	copy_tree(fixture_maildir(), mail);
	// Permissions bind root in nothing: a run as root runs vek as nobody.
	constexpr uid_t Nobody = 65534;
	Limits limits;
	if (geteuid() == 0) {
		// The launcher loads its modules from the build tree.
		if (!others_may_enter(g_getenv("VEK"))) {
			g_test_skip("nobody cannot reach the build tree (a directory above it "
			            "is closed to others)");
			return;
		}
		limits.uid = Nobody;
		const std::string owner = std::to_string(Nobody) + ":" + std::to_string(Nobody);
		const char* argv[] = {"chown", "-R", owner.c_str(), dir.path.c_str(), nullptr};
		gint status = 0;
		g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
		                           G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
		                           &status, nullptr));
		g_assert_cmpint(status, ==, 0);
	}
	// The launcher alone, where that user may run it.
	const std::string lone = dir / "vek";
	write_file(lone, read_file(lone_launcher()));
	g_assert_cmpint(g_chmod(lone.c_str(), 0755), ==, 0);
	if (limits.uid)
		g_assert_cmpint(chown(lone.c_str(), Nobody, Nobody), ==, 0);
	const std::vector<std::string> args{"index", "--maildir=" + mail, "--db=" + db};
	set_dir_times(mail, 1600000000);
	g_assert_cmpint(index(mail, db, {}, {}, limits).status, ==, ExitOk);

	const std::string fresh = mail + "/cur/1700000099.M99P1.fixture:2,S";
	const std::string changed = mail + "/cur/1700000006.M6P1.fixture:2,S";
	write_file(fresh, "Subject: fresh\n\nfreshword\n");
	write_file(changed, "Subject: changed\n\nchangedword\n");
	if (limits.uid)
		g_assert_cmpint(chown(fresh.c_str(), Nobody, Nobody), ==, 0);
	for (const auto& file : {fresh, changed})
		g_assert_cmpint(g_chmod(file.c_str(), 0), ==, 0);
	set_dir_times(mail + "/cur", 1600000100);
	for (int run = 0; run < 2; ++run) {
		const Run tried = index(mail, db, {}, {}, limits);
		g_assert_cmpint(tried.status, ==, ExitOk);
		for (const auto& file : {fresh, changed}) {
			const std::string warning =
				"vek index: " + file +
				": not read: Permission denied; tried again at the next run\n";
			const auto at = tried.err.find(warning);
			if (at == std::string::npos ||
			    tried.err.find(warning, at + 1) != std::string::npos)
				g_error("not one warning for %s: %s", file.c_str(),
				        tried.err.c_str());
		}
		g_assert_true(contains(tried.err, " 2 skipped, "));
		const Xapian::Database x{db};
		assert_text(numbers_with(x, "Bbasesixtyfour"), "6");
		assert_text(numbers_with(x, "Bfreshword"), "");
	}
	assert_left_to_module(run_program(lone, args, {}, limits));

	for (const auto& file : {fresh, changed})
		g_assert_cmpint(g_chmod(file.c_str(), 0644), ==, 0);
	const Run read = index(mail, db, {}, {}, limits);
	g_assert_true(contains(read.err, ": 1 added, 1 updated, 0 moved, 0 removed, 22 unchanged, "
	                                 "0 skipped"));
	const Run alone = run_program(lone, args, {}, limits);
	if (alone.status != ExitOk)
		g_error("not answered alone: %s", alone.err.c_str());
	assert_text(dump(db), clean_dump(mail));
}

// Standard error with the time and rate of the summary left out, which no
// two runs share.
static std::string
timeless(const std::string& err)
{
	g_autoptr(GRegex) time = g_regex_new("; [0-9]+\\.[0-9]{2} s, [0-9]+ messages/s",
	                                     GRegexCompileFlags(0), GRegexMatchFlags(0), nullptr);
	g_autofree char* text = g_regex_replace_literal(time, err.c_str(), -1, 0, "; TIME",
	                                                GRegexMatchFlags(0), nullptr);
	return text;
}

// A NUL byte in a header or a text is read as a blank, with a warning:
// the words after it are indexed too.
static void
test_nul_bytes()
{
	TempDir dir;
	const std::string mail = dir / "mail", file = mail + "/cur/1.M1P1.nul:2,S";
	make_folder(mail);
	static const char text[] = "From: Nul <nul@example.com>\nSubject: alpha\0beta\n"
				   "Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nbodyone\0bodytwo\n";
	write_file(file, std::string{text, sizeof text - 1});
	const Run run = index_ok(mail, dir / "db");
	assert_text(timeless(run.err),
	            "vek index: " + file +
	                    ": NUL bytes, read as blanks\n"
	                    "vek index: 1 messages in 1 folder: 1 added, 0 updated, 0 moved, "
	                    "0 removed, 0 unchanged, 0 skipped, 1 with warnings; TIME\n");
	const Xapian::Database db{dir / "db"};
	for (const char* term : {"Salpha", "Sbeta", "Bbodyone", "Bbodytwo"})
		g_assert_cmpuint(db.get_termfreq(term), ==, 1);
	Record record;
	g_assert_true(decode_record(db.get_document(1).get_data(), record));
	assert_text(record.subject, "alpha beta");
}

// A link to a message within the Maildir is indexed as the file; one to a
// file outside it is not followed, with a warning: the index would search
// and show what lies outside, and never see it change. A dangling one is
// no message.
static void
test_links()
{
	TempDir dir;
	const std::string mail = dir / "mail";
	make_folder(mail);
	make_folder(mail + "/archive");
	write_file(mail + "/archive/cur/1.M1P1.in:2,S",
	           "Subject: inside\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\ninsideword\n");
	write_file(dir / "outside",
	           "Subject: outside\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\noutsideword\n");
	const std::pair<std::string, std::string> links[] = {
		{"../archive/cur/1.M1P1.in:2,S", "cur/2.M2P1.in-link:2,S"},
		{dir / "outside", "cur/3.M3P1.out-link:2,S"},
		{dir / "missing", "cur/4.M4P1.dangling:2,S"},
	};
	for (const auto& [target, link] : links)
		g_assert_cmpint(symlink(target.c_str(), (mail + "/" + link).c_str()), ==, 0);
	const Run run = index_ok(mail, dir / "db");
	assert_text(timeless(run.err),
	            "vek index: " + mail + "/cur/3.M3P1.out-link:2,S: a link to " +
	                    dir / "outside" +
	                    ", outside the Maildir; not indexed\n"
	                    "vek index: 2 messages in 2 folders: 2 added, 0 updated, 0 moved, "
	                    "0 removed, 0 unchanged, 0 skipped, 0 with warnings; TIME\n");
	const Xapian::Database db{dir / "db"};
	g_assert_cmpuint(db.get_termfreq("Binsideword"), ==, 2);
	g_assert_cmpuint(db.get_termfreq("Boutsideword"), ==, 0);
}

// A copy of the fixture, indexed, with its directories' times in the past
// so that the index trusts their stamps; and the other places the tests
// reach it by: $DIR/link, $DIR/cache/vek and $DIR/home/{Maildir,.cache}.
struct IndexedCopy {
	IndexedCopy()
	{
		copy_tree(fixture_maildir(), mail);
		set_dir_times(mail, 1600000000);
		index_ok(mail, db);
		g_assert_cmpint(g_mkdir((dir / "cache").c_str(), 0700), ==, 0);
		g_assert_cmpint(g_mkdir((dir / "home").c_str(), 0700), ==, 0);
		g_assert_cmpint(symlink(mail.c_str(), (dir / "link").c_str()), ==, 0);
		g_assert_cmpint(symlink(db.c_str(), (dir / "cache/vek").c_str()), ==, 0);
		g_assert_cmpint(symlink(mail.c_str(), (dir / "home/Maildir").c_str()), ==, 0);
		g_assert_cmpint(symlink((dir / "cache").c_str(), (dir / "home/.cache").c_str()), ==, 0);
	}

	// Blank separated words, with $MAIL, $DB and $DIR replaced.
	std::vector<std::string> words(const char* text) const
	{
		std::vector<std::string> words;
		g_auto(GStrv) split = g_strsplit(text, " ", -1);
		for (char** word = split; *word; ++word) {
			std::string w = *word;
			for (const auto& [name, value] : {std::pair<std::string, std::string>{"$MAIL", mail},
			                                  {"$DB", db}, {"$DIR", dir.path}})
				for (size_t at; (at = w.find(name)) != std::string::npos;)
					w.replace(at, name.size(), value);
			if (!w.empty())
				words.push_back(w);
		}
		return words;
	}
	std::string state() const { return db + "/vek-state"; }

	TempDir dir;
	const std::string mail{dir / "mail"}, db{dir / "db"};
};

// The ways of naming an unchanged Maildir that the launcher answers alone,
// with what the module says, to the byte but for the time.
namespace {
struct AloneRow {
	const char* name;
	const char* args; // after "index"; see IndexedCopy::words
	const char* env;  // "NAME=VALUE" to set, "NAME" to unset
	bool in_dir;      // run in $DIR
	const char* err;  // the summary, or "" for none
};
} // namespace

static const char* const UnchangedSummary =
    "vek index: 23 messages in 4 folders: 0 added, 0 updated, 0 moved, 0 removed, "
    "23 unchanged, 0 skipped, 0 with warnings; TIME\n";

static const AloneRow alone_rows[] = {
	{"equals", "--maildir=$MAIL --db=$DB", "", false, UnchangedSummary},
	{"separate", "--maildir $MAIL --db $DB", "", false, UnchangedSummary},
	{"short", "-d $DB -m $MAIL", "", false, UnchangedSummary},
	{"quiet", "--quiet --maildir=$MAIL --db=$DB", "", false, ""},
	{"short-quiet", "-m $MAIL -q -d $DB", "", false, ""},
	{"relative", "--maildir=mail --db=db", "", true, UnchangedSummary},
	{"symlink", "--maildir=$DIR/link --db=$DB", "", false, UnchangedSummary},
	{"env-maildir", "--db=$DB", "MAILDIR=$DIR/link", false, UnchangedSummary},
	{"xdg-cache", "-m $MAIL", "XDG_CACHE_HOME=$DIR/cache", false, UnchangedSummary},
	{"home", "", "MAILDIR XDG_CACHE_HOME HOME=$DIR/home", false, UnchangedSummary},
	{"empty-xdg-cache", "", "MAILDIR XDG_CACHE_HOME= HOME=$DIR/home", false, UnchangedSummary},
	// A value that is no absolute path is ignored, as the XDG rules say.
	{"relative-xdg-cache", "", "MAILDIR XDG_CACHE_HOME=db HOME=$DIR/home", true,
         UnchangedSummary},
	{"empty-maildir", "--db=$DB", "MAILDIR= HOME=$DIR/home", false, UnchangedSummary},
	// The module's own grammar, read by the same code.
	{"jobs", "--jobs=2 --maildir=$MAIL --db=$DB", "", false, UnchangedSummary},
	{"repeated", "-m $MAIL --maildir=$MAIL --db=$DB", "", false, UnchangedSummary},
	{"grouped", "-qm $MAIL -d $DB --batch 0x10", "", false, ""},
	{"options-ended", "-m $MAIL -d $DB --", "", false, UnchangedSummary},
};

static void
test_answered_alone(gconstpointer data)
{
	const auto* row = static_cast<const AloneRow*>(data);
	const IndexedCopy copy;
	std::vector<std::string> args = copy.words(row->args);
	args.insert(args.begin(), "index");
	Limits limits;
	if (row->in_dir)
		limits.cwd = copy.dir.path;
	const auto env = copy.words(row->env);
	const Run alone = run_alone(args, env, limits);
	if (alone.status != ExitOk)
		g_error("not answered alone: %s", alone.err.c_str());
	assert_text(timeless(alone.err), row->err);
	g_assert_cmpstr(alone.out.c_str(), ==, "");
	// The module's answer: without the state, the launcher cannot answer.
	g_assert_cmpint(g_unlink(copy.state().c_str()), ==, 0);
	const Run full = run_vek(args, env, limits);
	g_assert_cmpint(full.status, ==, ExitOk);
	assert_text(timeless(full.err), row->err);
	g_assert_cmpstr(full.out.c_str(), ==, "");
}

// Changes to the Maildir and to the database, and the changes to the state.
static void
add_message(const IndexedCopy& copy)
{
	write_file(copy.mail + "/cur/1700000099.M99P1.fixture:2,S",
	           "From: New <new@example.com>\nSubject: new\n\nnewword\n");
}

static void
remove_file(const std::string& path)
{
	g_assert_cmpint(g_unlink(path.c_str()), ==, 0);
}

static void
remove_message(const IndexedCopy& copy)
{
	remove_file(copy.mail + "/cur/1700000006.M6P1.fixture:2,S");
}

static void
change_flags(const IndexedCopy& copy)
{
	g_assert_cmpint(g_rename((copy.mail + "/cur/1700000002.M2P1.fixture:2,RS").c_str(),
	                         (copy.mail + "/cur/1700000002.M2P1.fixture:2,S").c_str()), ==, 0);
}

// The same, with the directories' times set back as they were (cp -a,
// tar -x and touch -d do so): their change times still tell.
static void
add_message_times_kept(const IndexedCopy& copy)
{
	add_message(copy);
	set_dir_times(copy.mail, 1600000000);
}

static void
remove_message_times_kept(const IndexedCopy& copy)
{
	remove_message(copy);
	set_dir_times(copy.mail, 1600000000);
}

static void
change_flags_times_kept(const IndexedCopy& copy)
{
	change_flags(copy);
	set_dir_times(copy.mail, 1600000000);
}

static void
add_folder(const IndexedCopy& copy)
{
	make_folder(copy.mail + "/extra");
	write_file(copy.mail + "/extra/new/1700000098.M98P1.fixture", "Subject: extra\n\nextra\n");
}

// The database as a backup holds it, then a message added and indexed.
static std::string
back_up_and_add(const IndexedCopy& copy)
{
	const std::string backup = copy.dir / "backup";
	copy_tree(copy.db, backup);
	add_message(copy);
	index_ok(copy.mail, copy.db);
	return backup;
}

static void
restore_backup(const IndexedCopy& copy)
{
	const std::string backup = back_up_and_add(copy);
	const char* argv[] = {"rm", "-r", copy.db.c_str(), nullptr};
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	copy_tree(backup, copy.db);
}

// The databases put back, the state of the later run kept.
static void
replace_database(const IndexedCopy& copy)
{
	const std::string backup = back_up_and_add(copy);
	const std::string main = copy.db + "/main.0";
	const char* argv[] = {"rm", "-r", main.c_str(), nullptr};
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	copy_tree(backup + "/main.0", main);
}

static void
remove_database(const IndexedCopy& copy)
{
	const std::string main = copy.db + "/main.0", stub = copy.db + "/XAPIANDB";
	const char* argv[] = {"rm", "-r", main.c_str(), stub.c_str(), nullptr};
	g_assert_true(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
	                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

static void
remove_state(const IndexedCopy& copy)
{
	remove_file(copy.state());
}

static void
truncate_state(const IndexedCopy& copy)
{
	const std::string text = read_file(copy.state());
	write_file(copy.state(), text.substr(0, text.size() - 2));
}

static void
garble_state(const IndexedCopy& copy)
{
	write_file(copy.state(), "garbage\n");
}

// The state's lines of a folder garbled, and the folder's one message
// removed: taken without those lines, the state would hide the folder
// from the scan, and say that nothing changed.
static void
garble_state_lines(const IndexedCopy& copy)
{
	remove_file(copy.mail + "/Lists/Dev/cur/1700000031.M31P1.fixture:2,S");
	std::string garbled;
	for (const auto& line : VekTest::lines_of(read_file(copy.state()))) {
		const auto blank = line.rfind(' ');
		const bool of_folder = blank != std::string::npos &&
		                       line.compare(blank + 1, 9, "Lists/Dev") == 0;
		// Without its stamp, the line makes no sense.
		garbled += (of_folder ? line.substr(0, 2) + line.substr(blank + 1) : line) + "\n";
	}
	write_file(copy.state(), garbled);
}

static void
another_maildir(const IndexedCopy& copy)
{
	copy_tree(copy.mail, copy.dir / "other");
}

static void
no_change(const IndexedCopy&)
{
}

// Each way the launcher leaves the run to the module, and the module's
// answer.
namespace {
struct LeftRow {
	const char* name;
	void (*change)(const IndexedCopy&);
	const char* args; // after "index"; see IndexedCopy::words
	const char* env;
	int status;
	const char* says; // a part of standard output and error
};
} // namespace

static const char* const UsualArgs = "--maildir=$MAIL --db=$DB";

static const LeftRow left_rows[] = {
	{"new-file", add_message, UsualArgs, "", ExitOk,
         ": 1 added, 0 updated, 0 moved, 0 removed"},
	{"removed-file", remove_message, UsualArgs, "", ExitOk,
         ": 0 added, 0 updated, 0 moved, 1 removed"},
	{"flags-changed", change_flags, UsualArgs, "", ExitOk,
         ": 0 added, 0 updated, 1 moved, 0 removed"},
	{"new-file-times-kept", add_message_times_kept, UsualArgs, "", ExitOk,
         ": 1 added, 0 updated, 0 moved, 0 removed"},
	{"removed-file-times-kept", remove_message_times_kept, UsualArgs, "", ExitOk,
         ": 0 added, 0 updated, 0 moved, 1 removed"},
	{"flags-changed-times-kept", change_flags_times_kept, UsualArgs, "", ExitOk,
         ": 0 added, 0 updated, 1 moved, 0 removed"},
	{"new-folder", add_folder, UsualArgs, "", ExitOk, "24 messages in 5 folders: 1 added"},
	{"restored-backup", restore_backup, UsualArgs, "", ExitOk,
         "24 messages in 4 folders: 1 added"},
	{"replaced-database", replace_database, UsualArgs, "", ExitOk,
         "24 messages in 4 folders: 1 added"},
	{"removed-database", remove_database, UsualArgs, "", ExitOk, ": 20 added, 0 updated"},
	{"state-missing", remove_state, UsualArgs, "", ExitOk, "23 unchanged"},
	{"state-truncated", truncate_state, UsualArgs, "", ExitOk, "23 unchanged"},
	{"state-garbage", garble_state, UsualArgs, "", ExitOk, "23 unchanged"},
	{"state-lines-garbled", garble_state_lines, UsualArgs, "", ExitOk,
         "22 messages in 4 folders: 0 added, 0 updated, 0 moved, 1 removed"},
	{"other-maildir", another_maildir, "--maildir=$DIR/other --db=$DB", "", ExitTrouble,
         "indexes the Maildir "},
	{"tilde", no_change, "--maildir=~/Maildir --db=$DB", "HOME=$DIR/home", ExitOk,
         "23 unchanged"},
	{"variable", no_change, "--maildir=$HOME/Maildir --db=$DB", "HOME=$DIR/home", ExitOk,
         "23 unchanged"},
	{"no-value", no_change, "--maildir=$MAIL --db", "", ExitTrouble,
         "Missing argument for --db"},
	{"end-of-options", no_change, "-- --maildir=$MAIL --db=$DB", "", ExitTrouble,
         "unexpected argument"},
	{"help", no_change, "--help --maildir=$MAIL --db=$DB", "", ExitOk, "vek index [OPTION"},
	{"compact", no_change, "--compact --maildir=$MAIL --db=$DB", "", ExitOk, "23 unchanged"},
	{"relative-home", no_change, "", "MAILDIR XDG_CACHE_HOME HOME=.", ExitTrouble,
         "no Maildir: give --maildir"},
	// Not ~/Maildir in its place.
	{"maildir-names-nothing", no_change, "--db=$DB", "MAILDIR=$DIR/nowhere HOME=$DIR/home",
         ExitTrouble, "/nowhere (from $MAILDIR): not a readable directory"},
};

static void
test_left_to_module(gconstpointer data)
{
	const auto* row = static_cast<const LeftRow*>(data);
	const IndexedCopy copy;
	row->change(copy);
	std::vector<std::string> args = copy.words(row->args);
	args.insert(args.begin(), "index");
	const auto env = copy.words(row->env);
	assert_left_to_module(run_alone(args, env));
	const Run full = run_vek(args, env);
	g_assert_cmpint(full.status, ==, row->status);
	if (!contains(full.out + full.err, row->says))
		g_error("not said: %s\n%s%s", row->says, full.out.c_str(), full.err.c_str());
}

// The module leaves a state that holds as it is, and writes a missing one
// again, so that the launcher answers alone again.
static void
test_state_kept_or_written()
{
	const IndexedCopy copy;
	const std::vector<std::string> args{"index", "--maildir=" + copy.mail, "--db=" + copy.db};
	struct stat before {}, after {};
	g_assert_cmpint(stat(copy.state().c_str(), &before), ==, 0);
	index_ok(copy.mail, copy.db, {"--batch=0"});
	g_assert_cmpint(stat(copy.state().c_str(), &after), ==, 0);
	// A new state would be a new file, renamed over the old one.
	g_assert_cmpuint(after.st_ino, ==, before.st_ino);

	remove_state(copy);
	assert_left_to_module(run_alone(args));
	index_ok(copy.mail, copy.db);
	const Run alone = run_alone(args);
	g_assert_cmpint(alone.status, ==, ExitOk);
	assert_text(timeless(alone.err), UnchangedSummary);
}

// A database that another writer holds is left to the module, which says
// so: vek's lock, and Xapian's own.
static void
test_busy_database_left_to_module()
{
	const IndexedCopy copy;
	const std::vector<std::string> args{"index", "--maildir=" + copy.mail, "--db=" + copy.db};
	const std::string busy = "another vek index is writing this database";
	{
		const int fd = open((copy.db + "/lock").c_str(), O_RDWR);
		g_assert_cmpint(flock(fd, LOCK_EX), ==, 0);
		assert_left_to_module(run_alone(args));
		g_assert_true(contains(run_vek(args).err, busy));
		close(fd);
	}
	{
		Xapian::WritableDatabase writer{copy.db, Xapian::DB_OPEN};
		assert_left_to_module(run_alone(args));
		g_assert_true(contains(run_vek(args).err, busy));
	}
}

// A run reads each directory of the Maildir once, the launcher's scan
// handed to the module included: what the open calls of the whole run
// (under strace) show.
namespace {
struct ReadOnceRow {
	const char* name;
	void (*change)(const IndexedCopy&);
	const char* summary;
};
} // namespace

static const ReadOnceRow read_once_rows[] = {
	{"changed-folder", add_message, ": 1 added, 0 updated"},
	{"new-folder", add_folder, ": 1 added, 0 updated"},
	{"new-database", remove_database, ": 20 added, 0 updated"},
};

static void
test_directories_read_once(gconstpointer data)
{
	const auto& row = *static_cast<const ReadOnceRow*>(data);
	g_autofree char* strace = g_find_program_in_path("strace");
	if (!strace) {
		g_test_skip("strace is not installed");
		return;
	}
	const IndexedCopy copy;
	row.change(copy);
	const std::string log = copy.dir / "strace.log";
	// The leak checker cannot work under ptrace; the other tests run it.
	const char* asan = g_getenv("ASAN_OPTIONS");
	const std::string no_leak_check = "ASAN_OPTIONS=" + std::string{asan ? asan : ""} +
	                                  (asan ? ":" : "") + "detect_leaks=0";
	const Run run = run_program(strace,
	                            {"-f", "-qq", "-e", "trace=openat", "-o", log, g_getenv("VEK"),
	                             "index", "--maildir=" + copy.mail, "--db=" + copy.db},
	                            {no_leak_check}, {});
	const std::string opens = g_file_test(log.c_str(), G_FILE_TEST_EXISTS) ? read_file(log)
	                                                                       : "";
	if (run.status != ExitOk && opens.empty()) {
		g_test_skip("strace cannot trace here (no ptrace)");
		return;
	}
	g_assert_cmpint(run.status, ==, ExitOk);
	g_assert_true(contains(run.err, row.summary));
	std::map<std::string, int> reads;
	for (const auto& line : VekTest::lines_of(opens)) {
		const auto start = line.find('"');
		const auto end = line.find('"', start + 1);
		if (start == std::string::npos || end == std::string::npos ||
		    !contains(line, "O_DIRECTORY"))
			continue;
		const std::string path = line.substr(start + 1, end - start - 1);
		if (path == copy.mail || path.rfind(copy.mail + "/", 0) == 0)
			++reads[path];
	}
	// The changed directory at least; the others only where their entries
	// are counted.
	g_assert_false(reads.empty());
	for (const auto& [path, count] : reads)
		if (count != 1)
			g_error("%s read %d times", path.c_str(), count);
}

// A run that changes the index removes the state first, and only a
// complete one writes it again: a run stopped part-way leaves none.
static void
test_stopped_run_leaves_no_state()
{
	const IndexedCopy copy;
	for (int i = 0; i < 6; ++i)
		write_file(copy.mail + "/new/17000002" + std::to_string(i) + ".M8" + std::to_string(i) +
		               "P1.more",
		           "Subject: more " + std::to_string(i) + "\n\nmoreword\n");
	const Run killed = index(copy.mail, copy.db, {"--batch=1"}, {"VEK_INDEX_TEST_KILL_AFTER=2"});
	g_assert_cmpint(killed.signal, ==, SIGKILL);
	g_assert_false(g_file_test(copy.state().c_str(), G_FILE_TEST_EXISTS));
	const Run stopped = index(copy.mail, copy.db, {"--batch=1"},
	                          {"VEK_INDEX_TEST_KILL_AFTER=2:TERM"});
	g_assert_cmpint(stopped.status, ==, 128 + SIGTERM);
	g_assert_false(g_file_test(copy.state().c_str(), G_FILE_TEST_EXISTS));
	assert_left_to_module(run_alone({"index", "--maildir=" + copy.mail, "--db=" + copy.db}));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/index/term", term_rows, test_term);
	Vek::add_rows("/index/in-place-renames", in_place_rows,
	              test_in_place_renames_answer_as_fresh);
	Vek::add_rows("/index/phrase", phrase_rows, test_phrase);
	Vek::add_rows("/index/error", error_rows, test_error);
	Vek::add_rows("/index/nesting", nesting_rows, test_nesting);
	Vek::add_rows("/index/nested-groups", group_rows, test_nested_groups);
	Vek::add_rows("/index/stopped", stop_rows, test_stopped);
	Vek::add_rows("/index/killed-moves", move_kill_rows, test_killed_moves);
	g_test_add_func("/index/stop-leaves-stuck-reader", test_stop_leaves_stuck_reader);
	g_test_add_func("/index/stopped-in-merge", test_stopped_in_merge);
	Vek::add_rows("/index/size-after-changes", size_rows, test_size_after_changes);
	Vek::add_rows("/index/renames-during-runs", rename_rows, test_renames_during_runs);
	g_test_add_func("/index/copies-in-one-folder", test_copies_in_one_folder);
	Vek::add_rows("/index/names-as-bytes", name_rows, test_names_as_bytes);
	Vek::add_rows("/index/unchanged/answered-alone", alone_rows, test_answered_alone);
	Vek::add_rows("/index/unchanged/left-to-module", left_rows, test_left_to_module);
	g_test_add_func("/index/unchanged/state-kept-or-written", test_state_kept_or_written);
	g_test_add_func("/index/unchanged/busy-database", test_busy_database_left_to_module);
	g_test_add_func("/index/unchanged/stopped-run", test_stopped_run_leaves_no_state);
	Vek::add_rows("/index/directories-read-once", read_once_rows, test_directories_read_once);
	g_test_add_func("/index/huge-attachment", test_huge_attachment);
	g_test_add_func("/index/long-whole-terms", test_long_whole_terms);
	g_test_add_func("/index/read-limits", test_read_limits);
	g_test_add_func("/index/nul-bytes", test_nul_bytes);
	g_test_add_func("/index/links", test_links);
	g_test_add_func("/index/positions-only-for-phrases", test_positions_only_for_phrases);
	g_test_add_func("/index/values-and-record", test_values_and_record);
	g_test_add_func("/index/date-from-file-time", test_date_from_file_time);
	g_test_add_func("/index/warnings-and-summary", test_warnings_and_summary);
	g_test_add_func("/index/incremental", test_incremental);
	g_test_add_func("/index/unchanged-directories", test_unchanged_directories);
	g_test_add_func("/index/unreadable-tried-again", test_unreadable_tried_again);
	g_test_add_func("/index/killed-run-goes-on", test_killed_run_goes_on);
	g_test_add_func("/index/full-disk", test_full_disk);
	g_test_add_func("/index/progress-on-terminal", test_progress_on_terminal);
	g_test_add_func("/index/progress-on-dumb-terminal", test_progress_on_dumb_terminal);
	g_test_add_func("/index/no-terminal", test_no_terminal);
	g_test_add_func("/index/second-writer", test_second_writer);
	g_test_add_func("/index/default-places", test_default_places);
	g_test_add_func("/index/foreign-database", test_foreign_database);
	Vek::add_rows("/index/stem", stem_rows, test_stem);
	Vek::add_rows("/index/bcc", bcc_rows, test_bcc);
	g_test_add_func("/index/no-folders", test_no_folders);
	return g_test_run();
}
