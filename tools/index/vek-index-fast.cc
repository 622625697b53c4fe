// Correctness over speed: at any doubt (options that are wrong or ask for
// help, a path that the module would expand, a state that is missing or
// void, a directory that changed) it hands over to the module, which then
// does what it would do without this. The request is read and its paths
// found by the module's own rules (vek-index-request), for the paths that
// need nothing of GLib; the decision is the indexer's own (scan_maildir
// and nothing_changed) on the directory stamps that the index holds, and
// a scan that found changes goes to the module with them.
#include "vek-index-fast.hh"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "vek-cli-exit.hh"
#include "vek-db-dir.hh"
#include "vek-index-request.hh"
#include "vek-index-state.hh"
#include "vek-index-summary.hh"
#include "vek-maildir.hh"

using namespace Vek::Search;
using namespace VekTool;

namespace {

// The launcher takes a path only when the module's expansion would leave
// it as it is; the others are the module's to expand.
Expanded
plain_only(const char* given, std::string& path)
{
	if (!plain_path(given))
		return Expanded::Unknown;
	path = given;
	return Expanded::Yes;
}

// Whether a configuration file may be there, where the module's reader
// looks ($XDG_CONFIG_HOME/vek/config when that is absolute, else
// ~/.config/vek/config): its values (the Maildir, the database, folders
// left out) and hooks are the module's to apply.
bool
may_be_configured()
{
	const char* xdg = std::getenv("XDG_CONFIG_HOME");
	std::string dir = xdg && xdg[0] == '/' ? xdg : "";
	if (dir.empty()) {
		const char* home = std::getenv("HOME");
		if (!home || home[0] != '/')
			return true;
		dir = std::string{home} + "/.config";
	}
	struct stat st {};
	return lstat((dir + "/vek/config").c_str(), &st) == 0 || errno != ENOENT;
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
// Maildir is as the index holds it; false at any doubt. A scan made against
// the stamps that the index holds is left in handoff for the module.
bool
unchanged_since_last_run(const std::string& maildir, const std::string& db, IndexStats& stats,
                         IndexHandoff& handoff)
{
	IndexState state;
	if (!read_index_state(db, state) || state.maildir != maildir ||
	    state.database != database_stamp(db) || database_busy(db))
		return false;
	MaildirScan scan = scan_maildir(maildir, state.dirs);
	if (scan.folders != 0 && nothing_changed(scan, state.dirs)) {
		stats.folders = scan.folders;
		stats.files = stats.unchanged = state.files;
		return true;
	}
	handoff = {maildir, db, std::move(state.dirs), std::move(scan)};
	return false;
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
VekTool::index_if_unchanged(int argc, char* argv[], const void*& handoff)
{
	timespec start {};
	clock_gettime(CLOCK_MONOTONIC, &start);
	IndexRequest request;
	// Only the module can tell whether a stem language is the database's.
	if (!read_index_request(argc, argv, request).empty() || request.help || request.version ||
	    request.watch || request.hooks || request.stem || request.rebuild || request.compact ||
	    may_be_configured())
		return NotAnswered;
	const IndexPlaces places = find_index_places(request, plain_only);
	const std::string& maildir = places.maildir;
	const std::string& db = places.db;
	// The module opens the database for writing.
	if (db.empty() || access(db.c_str(), R_OK | W_OK) != 0)
		return NotAnswered;
	const SharedLock lock{db};
	IndexStats stats;
	// Kept for the module, which runs before the program ends.
	static IndexHandoff scanned;
	if (!lock.held() || !unchanged_since_last_run(maildir, db, stats, scanned)) {
		if (!scanned.maildir.empty())
			handoff = &scanned;
		return NotAnswered;
	}
	if (!request.quiet)
		print_index_summary(stats, seconds_since(start));
	return VekCli::ExitOk;
}
