// Correctness over speed: at any doubt (an option form it does not know, a
// path that the module would expand, a state that is missing or void, a
// directory that changed) it hands over to the module, which then does
// what it would do without this. Paths are resolved as the module
// resolves them, for the forms that need nothing of GLib to resolve; the
// decision is the indexer's own (scan_maildir and nothing_changed) on the
// directory stamps that the index holds.
#include "vek-index-fast.hh"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "vek-db-dir.hh"
#include "vek-index-state.hh"
#include "vek-index-summary.hh"
#include "vek-maildir.hh"

using namespace Vek::Search;

namespace {

struct Request {
	bool quiet{};
	const char* maildir{}; // as given; nullptr for the default
	const char* db{};
};

enum class Taken { No, Yes, Unsure };

// Takes the path option named short_name and long_name at argv[i] into
// value, in the forms "-X DIR", "--NAME DIR" and "--NAME=DIR". Unsure
// when it lacks its value or was given before.
Taken
take_path_option(int argc, char* argv[], int& i, std::string_view short_name,
                 std::string_view long_name, const char*& value)
{
	const std::string_view arg = argv[i];
	const char* found = nullptr;
	if (arg == short_name || arg == long_name) {
		if (i + 1 >= argc)
			return Taken::Unsure;
		found = argv[++i];
	} else if (arg.size() > long_name.size() && arg.substr(0, long_name.size()) == long_name &&
	           arg[long_name.size()] == '=') {
		found = argv[i] + long_name.size() + 1;
	} else {
		return Taken::No;
	}
	if (value)
		return Taken::Unsure;
	value = found;
	return Taken::Yes;
}

// The request, when every argument is one of the forms taken.
bool
read_request(int argc, char* argv[], Request& request)
{
	for (int i = 1; i < argc; ++i) {
		const std::string_view arg = argv[i];
		if (arg == "-q" || arg == "--quiet") {
			request.quiet = true;
			continue;
		}
		Taken taken = take_path_option(argc, argv, i, "-m", "--maildir", request.maildir);
		if (taken == Taken::No)
			taken = take_path_option(argc, argv, i, "-d", "--db", request.db);
		if (taken != Taken::Yes)
			return false;
	}
	return true;
}

// Whether the module's shell-like expansion leaves path as it is: letters,
// digits and "/._-+,@" alone, not starting with "-", not too long for it.
bool
plain_path(std::string_view path)
{
	if (path.empty() || path.size() >= PATH_MAX || path[0] == '-')
		return false;
	for (const char c : path)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		      std::string_view{"/._-+,@"}.find(c) != std::string_view::npos))
			return false;
	return true;
}

// A directory that can be read, a symbolic link to one included.
bool
readable_dir(const std::string& path)
{
	struct stat st {};
	return access(path.c_str(), R_OK) == 0 && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path resolved by realpath, "" when it cannot be.
std::string
real_path(const std::string& path)
{
	char* real = realpath(path.c_str(), nullptr);
	const std::string resolved = real ? real : "";
	std::free(real);
	return resolved;
}

// An environment variable's value that is an absolute path, else "".
std::string
absolute_from_env(const char* name)
{
	const char* value = std::getenv(name);
	return value && value[0] == '/' ? value : "";
}

// The Maildir as the module finds it: given, else $MAILDIR, else ~/Maildir
// (from $HOME: without it GLib would ask the user database). "" when the
// module must run, to resolve it or to say what is wrong.
std::string
find_maildir(const char* given)
{
	std::string dir;
	if (given) {
		if (!plain_path(given))
			return {};
		dir = given;
	} else if (const char* env = std::getenv("MAILDIR"); env && *env) {
		if (!readable_dir(env))
			return {}; // an error of the module's
		dir = env;
	} else {
		const std::string home = absolute_from_env("HOME");
		if (home.empty())
			return {};
		dir = home + "/Maildir";
	}
	const std::string real = real_path(dir);
	return !real.empty() && readable_dir(real) ? real : "";
}

// The database directory as the module finds it, resolved: given, else
// $XDG_CACHE_HOME/vek, else ~/.cache/vek. "" when the module must run.
std::string
find_database(const char* given)
{
	std::string db;
	if (given) {
		if (!plain_path(given))
			return {};
		db = given;
	} else if (const std::string cache = absolute_from_env("XDG_CACHE_HOME"); !cache.empty()) {
		db = cache + "/vek";
	} else {
		const std::string home = absolute_from_env("HOME");
		if (home.empty())
			return {};
		db = home + "/.cache/vek";
	}
	// One that the module would refuse is the module's to refuse.
	if (!database_dir_problem(db, given != nullptr).empty())
		return {};
	return real_path(db);
}

// The writers' lock of a database, shared: no run can change the index
// while it is held, and two of these do not keep each other out.
class SharedLock {
public:
	explicit SharedLock(const std::string& db)
	    : fd_{open((db + "/" + LockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)}
	{
		if (fd_ >= 0 && flock(fd_, LOCK_SH | LOCK_NB) != 0) {
			close(fd_);
			fd_ = -1;
		}
	}
	~SharedLock()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	SharedLock(const SharedLock&) = delete;
	SharedLock& operator=(const SharedLock&) = delete;

	bool held() const { return fd_ >= 0; }

private:
	int fd_;
};

// The summary's counts when the index in db is as its state says and the
// Maildir is as the index holds it; false at any doubt.
bool
unchanged_since_last_run(const std::string& maildir, const std::string& db,
                         IndexStats& stats)
{
	IndexState state;
	if (!read_index_state(db, state) || state.maildir != maildir ||
	    state.database != database_stamp(db) || database_busy(db))
		return false;
	const MaildirScan scan = scan_maildir(maildir, state.dirs);
	if (scan.folders == 0 || !nothing_changed(scan, state.dirs))
		return false;
	stats.folders = scan.folders;
	stats.files = stats.unchanged = state.files;
	return true;
}

double
seconds_since(const timespec& start)
{
	timespec now {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<double>(now.tv_sec - start.tv_sec) +
	       static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

int
VekTool::index_if_unchanged(int argc, char* argv[])
{
	timespec start {};
	clock_gettime(CLOCK_MONOTONIC, &start);
	Request request;
	if (!read_request(argc, argv, request))
		return NotAnswered;
	const std::string maildir = find_maildir(request.maildir);
	const std::string db = maildir.empty() ? "" : find_database(request.db);
	// The module opens the database for writing, and refuses one inside
	// the Maildir.
	if (db.empty() || is_within(db, maildir) || access(db.c_str(), R_OK | W_OK) != 0)
		return NotAnswered;
	const SharedLock lock{db};
	IndexStats stats;
	if (!lock.held() || !unchanged_since_last_run(maildir, db, stats))
		return NotAnswered;
	if (!request.quiet)
		print_index_summary(stats, seconds_since(start));
	return 0;
}
