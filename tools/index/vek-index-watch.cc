// Each change makes the watches anew (a folder may have come or gone):
// that lists only the folders' own directories, never cur/ or new/, and
// any change after the new watches are set is seen, while those before
// are in the run that follows.
#include "vek-index-watch.hh"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "vek-maildir.hh"

using namespace VekTool;

namespace {

// How often a wait looks at the stop flag: a signal that comes just before
// poll() would otherwise wait for the next change.
constexpr int StopCheckMs = 250;
// A delivery program writes a message, then renames it: changes this close
// together are one.
constexpr int SettleMs = 100;
// Well within the second that a delivery may wait for its run.
constexpr int MaxSettleMs = 500;
// A run that failed (the database locked by another writer) is tried again
// after this long without a change.
constexpr int RetrySeconds = 10;

constexpr uint32_t DirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool
is_dir(const std::string& path, const dirent* entry)
{
	if (entry->d_type == DT_DIR)
		return true;
	if (entry->d_type != DT_UNKNOWN)
		return false;
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

MaildirWatch::MaildirWatch(std::string root, std::vector<std::string> excluded,
                           std::function<void(const std::string&)> warn)
	: root_{std::move(root)}, excluded_{std::move(excluded)}, warn_{std::move(warn)}
{
	watch_all();
}

MaildirWatch::~MaildirWatch()
{
	if (fd_ >= 0)
		close(fd_);
}

void
MaildirWatch::watch_all()
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	if (fd_ < 0) {
		warn_(std::string{"cannot watch the Maildir: "} + std::strerror(errno));
		return;
	}
	bool warned = false;
	// An explicit stack: the depth of folders is the Maildir's to set.
	std::vector<std::string> pending{""};
	while (!pending.empty()) {
		const std::string rel = std::move(pending.back());
		pending.pop_back();
		const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
		if (inotify_add_watch(fd_, path.c_str(), DirEvents) < 0) {
			if (!warned)
				warn_(path + ": cannot be watched: " + std::strerror(errno) +
				      (errno == ENOSPC ? " (see fs.inotify.max_user_watches)"
				                       : ""));
			warned = true;
			if (rel.empty())
				gone_ = true;
			continue;
		}
		const std::string_view base = rel.substr(rel.rfind('/') + 1);
		// A folder's messages: watched, not listed.
		if (base == "cur" || base == "new")
			continue;
		DIR* dir = opendir(path.c_str());
		if (!dir)
			continue;
		while (const dirent* entry = readdir(dir)) {
			const std::string name = entry->d_name;
			if (name == "." || name == ".." || name == "tmp")
				continue;
			const std::string child = rel.empty() ? name : rel + "/" + name;
			if (is_dir(root_ + "/" + child, entry) &&
			    !Vek::Search::is_excluded_dir(child, excluded_))
				pending.push_back(child);
		}
		closedir(dir);
	}
}

bool
MaildirWatch::wait(const std::atomic<bool>& stop, bool retry)
{
	using Clock = std::chrono::steady_clock;
	const auto retry_at = Clock::now() + std::chrono::seconds{RetrySeconds};
	alignas(inotify_event) char buffer[4096];
	bool changed = false;
	Clock::time_point first_change;
	while (!stop && !gone_ && fd_ >= 0) {
		const int timeout = changed ? SettleMs : StopCheckMs;
		pollfd pfd{fd_, POLLIN, 0};
		const int ready = poll(&pfd, 1, timeout);
		if (ready < 0 && errno != EINTR)
			return false;
		if (ready > 0) {
			ssize_t n;
			while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
				for (ssize_t at = 0; at < n;) {
					const auto* event = reinterpret_cast<const inotify_event*>(
						buffer + at);
					// The root itself went away: nothing more to watch.
					if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) &&
					    event->wd == 1)
						gone_ = true;
					at += static_cast<ssize_t>(sizeof(inotify_event) +
					                           event->len);
				}
			}
			if (!changed)
				first_change = Clock::now();
			changed = true;
		}
		const auto now = Clock::now();
		if (changed &&
		    (ready == 0 || now - first_change >= std::chrono::milliseconds{MaxSettleMs})) {
			watch_all();
			return !gone_;
		}
		if (!changed && retry && now >= retry_at)
			return true;
	}
	return false;
}
