// Tests from outside (the program is in VEK) of databases that are not as
// they should be: directories that are not the user's own or lead into the
// Maildir, links planted in them, a damaged index, a Maildir with no mail,
// and shards whose program hangs or dies. The test program is also the
// shard program of those tests (see shard_program).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

namespace {

constexpr int ExitError = 2;

// The first argument that makes this program a shard's program.
constexpr const char* ShardProgramArg = "--shard-program";

// Bytes of requests a relayed shard passes before it fails: enough for
// opening the shard (its greeting and the two values vek reads of it),
// short of a search.
constexpr const char* RelayedBytes = "100";

// A scratch directory of this test.
struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-vek-db-XXXXXX"} {}
};

bool
exists(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0;
}

// A Maildir of three messages at path.
void
make_maildir(const std::string& path)
{
	for (const char* folder : {"cur", "new", "tmp"})
		g_assert_cmpint(g_mkdir_with_parents((path + "/" + folder).c_str(), 0700), ==, 0);
	for (int n = 1; n <= 3; ++n)
		VekTest::write_file(path + "/cur/" + std::to_string(n) + ".test:2,S",
		                    "From: a@example.com\nSubject: message " + std::to_string(n) +
		                            "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\ncommon\n");
}

VekTest::Ran
vek(const VekTest::Argv& args)
{
	VekTest::Argv argv{VekTest::env("VEK")};
	argv.insert(argv.end(), args.begin(), args.end());
	return VekTest::run(argv);
}

// A time long past, for folders whose stamps a run may trust: the
// launcher answers alone only for those.
constexpr time_t LongAgo = 1600000000;

// A scratch directory with a Maildir "mail" indexed into "db".
struct Indexed {
	Indexed()
	{
		make_maildir(mail);
		for (const char* folder : {"", "/cur", "/new", "/tmp"}) {
			const timespec times[2] = {{LongAgo, 0}, {LongAgo, 0}};
			g_assert_cmpint(utimensat(AT_FDCWD, (mail + folder).c_str(), times, 0), ==,
			                0);
		}
		g_assert_cmpint(vek({"index", "-q", "-m", mail, "-d", db}).status, ==, 0);
	}
	VekTest::Ran index() const { return vek({"index", "-m", mail, "-d", db}); }

	ScratchDir dir;
	const std::string mail{dir / "mail"}, db{dir / "db"};
};

void
assert_says(const VekTest::Ran& ran, const char* part)
{
	if (!std::strstr(ran.err.c_str(), part))
		g_error("'%s' does not say '%s'", ran.err.c_str(), part);
}

// Runs over a database that was indexed and then changed as a row says:
// vek index, launcher and module alike, refuses it with a message.
struct RefusedRow {
	const char* name;
	std::function<void(const Indexed&)> change;
	const char* problem; // a part of the message
};

const RefusedRow refused_rows[] = {
	{"writable-by-others",
         [](const Indexed& at) { g_assert_cmpint(chmod(at.db.c_str(), 0777), ==, 0); },
         "others may write in it (mode 0777)"},
	{"damaged-table",
         [](const Indexed& at) {
		 // Every byte changed, the size kept: no commit, no new version;
	         // a run that finds nothing to do reads no term list.
		 const auto table = at.db + "/main.0/termlist.glass";
		 g_autofree char* raw = nullptr;
		 gsize size = 0;
		 g_assert_true(g_file_get_contents(table.c_str(), &raw, &size, nullptr));
		 std::string bytes{raw, size};
		 for (auto& byte : bytes)
			 byte = static_cast<char>(byte ^ 0x5a);
		 const int fd = open(table.c_str(), O_WRONLY);
		 g_assert_cmpint(fd, >=, 0);
		 g_assert_cmpint(write(fd, bytes.data(), bytes.size()), ==,
	                         static_cast<ssize_t>(bytes.size()));
		 close(fd);
	 },
         "the database is damaged"},
};

void
test_refused(gconstpointer data)
{
	const auto& row = *static_cast<const RefusedRow*>(data);
	const Indexed indexed;
	row.change(indexed);
	const auto ran = indexed.index();
	g_assert_cmpint(ran.status, ==, ExitError);
	assert_says(ran, row.problem);
	g_assert_null(std::strstr(ran.err.c_str(), "unchanged"));
}

// A link to the database that the user names is taken for the database.
void
test_named_link()
{
	const Indexed indexed;
	const auto link = indexed.dir / "link";
	g_assert_cmpint(symlink(indexed.db.c_str(), link.c_str()), ==, 0);
	VekTest::write_file(indexed.mail + "/new/4.test", "Subject: four\n\ncommon\n");
	const auto ran = vek({"index", "-q", "-m", indexed.mail, "-d", link});
	g_assert_cmpint(ran.status, ==, 0);
	const auto found = vek({"find", "--db=" + indexed.db, "--count", "common"});
	g_assert_cmpstr(found.out.c_str(), ==, "4\n");
}

// A database on a path through a link into the Maildir is inside it,
// also when it is still to be made; the Maildir is never written.
void
test_inside_maildir_through_link()
{
	const ScratchDir dir;
	const auto mail = dir / "mail", link = dir / "link";
	make_maildir(mail);
	g_assert_cmpint(symlink(mail.c_str(), link.c_str()), ==, 0);
	const auto ran = vek({"index", "-m", mail, "-d", link + "/vekdb"});
	g_assert_cmpint(ran.status, ==, ExitError);
	assert_says(ran, "cannot be inside the Maildir");
	g_assert_false(exists(mail + "/vekdb"));
}

// A Maildir with no folder makes no database.
void
test_empty_maildir()
{
	const ScratchDir dir;
	const auto mail = dir / "mail", db = dir / "db";
	g_assert_cmpint(g_mkdir(mail.c_str(), 0700), ==, 0);
	const auto ran = vek({"index", "-m", mail, "-d", db});
	g_assert_cmpint(ran.status, ==, ExitError);
	assert_says(ran, "no folder with cur/ and new/");
	g_assert_false(exists(db));
}

// Links planted in the database directory go as links: what they point
// to is neither emptied nor written.
void
test_planted_links()
{
	const Indexed indexed;
	const auto victim = indexed.dir / "victim";
	g_assert_cmpint(g_mkdir(victim.c_str(), 0700), ==, 0);
	VekTest::write_file(victim + "/kept", "the victim's");
	for (const auto& [name, target] : {std::pair<std::string, std::string>{"main.7", victim},
	                                   {"part.0.0", victim + "/kept"},
	                                   {"XAPIANDB.new", victim + "/kept"},
	                                   {"vek-state.new", victim + "/kept"}})
		g_assert_cmpint(symlink(target.c_str(), (indexed.db + "/" + name).c_str()), ==, 0);
	// A new message, so that the run writes.
	VekTest::write_file(indexed.mail + "/new/4.test", "Subject: four\n\nfour\n");
	g_assert_cmpint(indexed.index().status, ==, 0);
	const auto kept = VekTest::read_file(victim + "/kept");
	g_assert_cmpstr(kept.c_str(), ==, "the victim's");
	g_assert_false(exists(indexed.db + "/main.7"));
	g_assert_false(exists(indexed.db + "/part.0.0"));
}

// Searches by date over an index that was merged from parts and then
// lost a message find all the others: the posting lists that the merge
// wrote are read whole.
void
test_search_after_removal_from_merged()
{
	const ScratchDir dir;
	const auto mail = dir / "mail", db = dir / "db";
	make_maildir(mail);
	constexpr int Messages = 60;
	for (int n = 4; n <= Messages; ++n)
		VekTest::write_file(mail + "/cur/" + std::to_string(n) + ".test:2,S",
		                    "Subject: message\n\ncommon\n");
	// Batches of ten: the run writes parts and merges them.
	g_assert_cmpint(vek({"index", "-q", "-m", mail, "-d", db, "--batch=10"}).status, ==, 0);
	g_assert_cmpint(g_unlink((mail + "/cur/7.test:2,S").c_str()), ==, 0);
	g_assert_cmpint(vek({"index", "-q", "-m", mail, "-d", db, "--batch=10"}).status, ==, 0);
	for (const char* sort : {"--sort=date", "--sort=relevance"}) {
		const auto counted = vek(
			{"find", "--db=" + db, sort, "--files", "--count", "common"});
		g_assert_cmpstr(counted.err.c_str(), ==, "");
		g_assert_cmpstr(counted.out.c_str(), ==, "59\n");
		const auto listed = vek(
			{"find", "--db=" + db, sort, "--files", "--format=path", "common"});
		g_assert_cmpstr(listed.err.c_str(), ==, "");
		g_assert_cmpuint(VekTest::lines_of(listed.out).size(), ==, Messages - 1);
	}
}

// This program, for stubs to name as a shard's program.
std::string
self()
{
	g_autofree char* path = g_file_read_link("/proc/self/exe", nullptr);
	g_assert_nonnull(path);
	return path;
}

bool
alive(pid_t pid)
{
	return kill(pid, 0) == 0 || errno != ESRCH;
}

pid_t
pid_in(const std::string& file)
{
	return static_cast<pid_t>(std::atoi(VekTest::read_file(file).c_str()));
}

struct ShardRow {
	const char* name;
	const char* how;     // what the shard program does: see shard_program
	bool needs_server;   // relays to xapian-progsrv
	const char* message; // a part of vek find's error, nullptr for none
};

const ShardRow shard_rows[] = {
	{"answers", "serve", true, nullptr},
	{"silent", "hang", false, "cannot reach the shard"},
	{"dies-during-search", "die", true, "failed during the search"},
	{"hangs-during-search", "stall", true, "failed during the search"},
};

// A shard's program that does not answer in time, or fails during the
// search, is an error that names the shard and its stub; the program,
// one that answers too, is ended with vek find, not left running.
void
test_shard_program(gconstpointer data)
{
	const auto& row = *static_cast<const ShardRow*>(data);
	g_autofree char* server = g_find_program_in_path("xapian-progsrv");
	if (row.needs_server && !server) {
		g_test_skip("xapian-progsrv is not installed");
		return;
	}
	const Indexed indexed;
	const auto pid_file = indexed.dir / "pid", stub = indexed.dir / "stub";
	const std::string target = ":" + self() + " " + ShardProgramArg + " " + row.how + " " +
	                           pid_file + " " + indexed.db;
	VekTest::write_file(stub, "remote " + target + "\n");
	const auto ran = vek({"find", "--timeout=1", "--count", "--db=" + stub, "common"});
	if (row.message) {
		g_assert_cmpint(ran.status, ==, ExitError);
		assert_says(ran, row.message);
		assert_says(ran, (target + " (listed in " + stub + ")").c_str());
	} else {
		g_assert_cmpint(ran.status, ==, 0);
		g_assert_cmpstr(ran.out.c_str(), ==, "3\n");
	}
	const pid_t program = pid_in(pid_file);
	if (alive(program)) {
		kill(program, SIGKILL);
		g_error("the shard's program %d was left running", program);
	}
}

// The shard program: argv is ShardProgramArg, then HOW, a file for its
// process id, and a database. HOW is "hang" (it never answers), "serve"
// (it serves the database through xapian-progsrv), "die" or "stall" (it
// serves it until RelayedBytes of requests came, then ends or stops
// answering).
int
shard_program(char* argv[])
{
	const std::string how = argv[2];
	const std::string pid_text = std::to_string(getpid());
	if (!g_file_set_contents(argv[3], pid_text.c_str(), -1, nullptr))
		return 1;
	if (how == "hang")
		for (;;)
			pause();
	int to_server[2], from_server[2];
	if (pipe(to_server) != 0 || pipe(from_server) != 0)
		return 1;
	const pid_t server = fork();
	if (server == 0) {
		dup2(to_server[0], STDIN_FILENO);
		dup2(from_server[1], STDOUT_FILENO);
		execlp("xapian-progsrv", "xapian-progsrv", argv[4], static_cast<char*>(nullptr));
		_exit(127);
	}
	close(to_server[0]);
	close(from_server[1]);
	const size_t limit = how == "serve" ? SIZE_MAX : std::strtoul(RelayedBytes, nullptr, 10);
	size_t passed = 0;
	char buf[4096];
	pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {from_server[0], POLLIN, 0}};
	while (poll(fds, 2, -1) > 0) {
		if (fds[0].revents) {
			const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
			passed += n > 0 ? static_cast<size_t>(n) : 0;
			if (n <= 0 || passed > limit)
				break;
			if (write(to_server[1], buf, static_cast<size_t>(n)) != n)
				break;
		}
		if (fds[1].revents) {
			const ssize_t n = read(from_server[0], buf, sizeof buf);
			if (n <= 0 || write(STDOUT_FILENO, buf, static_cast<size_t>(n)) != n)
				break;
		}
	}
	kill(server, SIGKILL);
	waitpid(server, nullptr, 0);
	if (how == "stall")
		for (;;)
			pause();
	return 1;
}

} // namespace

int
main(int argc, char* argv[])
{
	if (argc == 5 && std::strcmp(argv[1], ShardProgramArg) == 0)
		return shard_program(argv);
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/db/refused", refused_rows, test_refused);
	g_test_add_func("/db/named-link", test_named_link);
	g_test_add_func("/db/inside-maildir-through-link", test_inside_maildir_through_link);
	g_test_add_func("/db/empty-maildir", test_empty_maildir);
	g_test_add_func("/db/planted-links", test_planted_links);
	g_test_add_func("/db/search-after-removal-from-merged",
	                test_search_after_removal_from_merged);
	Vek::add_rows("/db/shard-program", shard_rows, test_shard_program);
	return g_test_run();
}
