// vek index --watch: the Maildir's directories watched through the
// kernel's inotify, so that a delivery is indexed within a second without
// a timer; the database is held only while a run indexes.
#ifndef VEK_INDEX_WATCH_HH__
#define VEK_INDEX_WATCH_HH__

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace VekTool {

class MaildirWatch {
public:
	// Watches every directory below root but tmp/ and the folders that
	// excluded leaves out (is_excluded_dir); problems (a directory that
	// cannot be watched) go to warn.
	MaildirWatch(std::string root, std::vector<std::string> excluded,
	             std::function<void(const std::string&)> warn);
	~MaildirWatch();
	MaildirWatch(const MaildirWatch&) = delete;
	MaildirWatch& operator=(const MaildirWatch&) = delete;

	// Waits until something below the root changes, then for the changes
	// to settle (a delivery of many files comes as one), at most
	// MaxSettle; true then. False once stop is set, or when the root can
	// no longer be watched. With retry, true after RetrySeconds without a
	// change too.
	bool wait(const std::atomic<bool>& stop, bool retry);

private:
	void watch_all();

	std::string root_;
	std::vector<std::string> excluded_;
	std::function<void(const std::string&)> warn_;
	int fd_{-1};
	bool gone_{}; // the root itself was removed or moved
};

} // namespace VekTool

#endif /* VEK_INDEX_WATCH_HH__ */
