// The walk keeps its own stack of directories, so that no depth of
// folders can overflow the process stack, and reads each directory once.
#include "vek-maildir.hh"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "vek-schema.hh"

using namespace Vek::Search;

namespace {
struct Entry {
	std::string name;
	bool is_dir;
};
} // namespace

// A Maildir info letter and its flag term, in the order of the info.
static constexpr struct {
	char letter;
	std::string_view flag;
} info_flags[] = {
	{'D', FlagDraft}, {'F', FlagFlagged}, {'P', FlagPassed},
	{'R', FlagReplied}, {'S', FlagSeen}, {'T', FlagTrashed},
};

// The Maildir info of a file's name: what follows ":2,".
static constexpr std::string_view InfoMark = ":2,";

static std::string_view
base_name(std::string_view path)
{
	const auto slash = path.rfind('/');
	return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

static bool
in_new_dir(std::string_view path)
{
	const auto base = base_name(path);
	const auto dir = path.substr(0, path.size() - base.size());
	return dir == "new/" || (dir.size() > 5 && dir.substr(dir.size() - 5) == "/new/");
}

std::vector<std::string_view>
Vek::Search::flags_of(std::string_view path)
{
	const auto base = base_name(path);
	const auto mark = base.find(InfoMark);
	const auto info = mark == std::string_view::npos ? std::string_view{}
	                                                  : base.substr(mark + InfoMark.size());
	std::vector<std::string_view> flags;
	for (const auto& [letter, flag] : info_flags)
		if (info.find(letter) != std::string_view::npos)
			flags.push_back(flag);
	if (in_new_dir(path))
		flags.push_back(FlagNew);
	if (info.find('S') == std::string_view::npos)
		flags.push_back(FlagUnread);
	return flags;
}

std::string_view
Vek::Search::unique_name(std::string_view path)
{
	const auto base = base_name(path);
	return base.substr(0, base.find(':'));
}

std::string
Vek::Search::stamp_of(int64_t mtime_sec, long mtime_nsec, uint64_t size)
{
	char buf[64];
	std::snprintf(buf, sizeof buf, "%" PRId64 ".%09ld:%" PRIu64, mtime_sec, mtime_nsec, size);
	return buf;
}

// Whether the entry is a directory, without following a symbolic link.
static bool
is_directory(int dir_fd, const struct dirent* entry)
{
	if (entry->d_type != DT_UNKNOWN)
		return entry->d_type == DT_DIR;
	struct stat st {};
	return fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

static bool
is_dot_or_dot_dot(const char* name)
{
	return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Calls take(dir_fd, entry) for each entry of dir but "." and ".."; false
// with errno set when dir cannot be read.
template <typename Take>
static bool
each_entry(const std::string& dir, Take take)
{
	DIR* d = opendir(dir.c_str());
	if (!d)
		return false;
	errno = 0;
	while (const struct dirent* entry = readdir(d)) {
		if (!is_dot_or_dot_dot(entry->d_name))
			take(dirfd(d), entry);
		errno = 0;
	}
	const int err = errno;
	closedir(d);
	errno = err;
	return err == 0;
}

// The entries of dir, or false with errno set.
static bool
read_entries(const std::string& dir, std::vector<Entry>& entries)
{
	return each_entry(dir, [&](int dir_fd, const struct dirent* entry) {
		entries.push_back({entry->d_name, is_directory(dir_fd, entry)});
	});
}

std::vector<std::string>
Vek::Search::unique_names_in(const std::string& root, std::string_view folder)
{
	std::vector<std::string> names;
	for (const char* sub : {"new", "cur"}) {
		const std::string dir = root + (folder.empty() ? "" : "/") + std::string{folder} +
		                        "/" + sub;
		each_entry(dir, [&](int, const struct dirent* entry) {
			if (entry->d_name[0] != '.')
				names.emplace_back(unique_name(entry->d_name));
		});
	}
	return names;
}

// How many entries dir has, names alone read; false when it cannot be read.
static bool
count_entries(const std::string& dir, size_t& count)
{
	count = 0;
	return each_entry(dir, [&](int, const struct dirent*) { ++count; });
}

// Seconds within which a directory's time may not yet tell a change: the
// kernel takes file times from a coarse clock, so an entry added in the
// same tick as the scan's look leaves the time as it was.
static constexpr int64_t RacySeconds = 2;

// Reads at most of a directory that changes while it is read: a mail
// reader's burst of renames settles within a few, and a directory that
// never does (a delivery every moment) is taken as read the last time.
static constexpr size_t MaxReads = 3;

bool
Vek::Search::keeps_change_times(const std::string& path)
{
	// The magic numbers of statfs(2).
	static constexpr unsigned long Local[] = {
		0xEF53,     // ext2, ext3, ext4
		0x58465342, // xfs
		0x9123683E, // btrfs
		0x01021994, // tmpfs
		0xF2F52010, // f2fs
		0x2FC12FC1, // zfs
		0x794C7630, // overlayfs, which keeps its upper layer's
	};
	struct statfs fs {};
	if (statfs(path.c_str(), &fs) != 0)
		return false;
	const auto type = static_cast<unsigned long>(fs.f_type);
	return std::find(std::begin(Local), std::end(Local), type) != std::end(Local);
}

// The mark of a stamp that is not trusted: the directory is read again.
static constexpr std::string_view Untrusted = "-";

static bool
has_dir(const std::vector<Entry>& entries, std::string_view name)
{
	return std::any_of(entries.begin(), entries.end(),
	                   [&](const Entry& e) { return e.is_dir && e.name == name; });
}

static std::string
joined(const std::string& dir, std::string_view name)
{
	return dir.empty() ? std::string{name} : dir + "/" + std::string{name};
}

std::string_view
Vek::Search::dir_of(std::string_view path)
{
	const auto slash = path.rfind('/');
	return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

bool
Vek::Search::is_within(std::string_view path, std::string_view dir)
{
	return path.substr(0, dir.size()) == dir &&
	       (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string
Vek::Search::encode_dir_stamps(const DirStamps& stamps)
{
	std::string text;
	for (const auto& dir : stamps) {
		if (dir.path.find('\n') != std::string::npos)
			continue;
		text.append(dir.messages ? "M " : "D ")
		    .append(dir.stamp.empty() ? Untrusted : std::string_view{dir.stamp})
		    .append(" ")
		    .append(dir.path)
		    .append("\n");
	}
	return text;
}

DirStamps
Vek::Search::decode_dir_stamps(std::string_view text)
{
	DirStamps stamps;
	for (size_t pos = 0; pos < text.size();) {
		auto end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		const auto line = text.substr(pos, end - pos);
		pos = end + 1;
		const auto blank = line.find(' ', 2);
		if (line.size() < 4 || (line[0] != 'M' && line[0] != 'D') || line[1] != ' ' ||
		    blank == std::string_view::npos)
			continue;
		const auto stamp = line.substr(2, blank - 2);
		stamps.push_back({std::string{line.substr(blank + 1)}, line[0] == 'M',
		                  stamp == Untrusted ? std::string{} : std::string{stamp}});
	}
	return stamps;
}

// The wall clock's seconds, as file times count them.
static int64_t
seconds_now()
{
	struct timespec now {};
	clock_gettime(CLOCK_REALTIME, &now);
	return static_cast<int64_t>(now.tv_sec);
}

namespace {

// Walks the directories below a root, reading only those that changed
// since the stamps it was given.
class Scanner {
public:
	Scanner(const std::string& root, const DirStamps& known,
	        const std::vector<std::string>& excluded)
		: root_{root}, excluded_{excluded}
	{
		for (const auto& dir : known) {
			known_.emplace(dir.path, &dir);
			if (!dir.path.empty())
				children_[std::string{dir_of(dir.path)}].push_back(&dir);
		}
	}

	MaildirScan scan()
	{
		std::vector<std::string> pending{""};
		while (!pending.empty()) {
			const std::string rel = std::move(pending.back());
			pending.pop_back();
			visit(rel, pending);
		}
		std::sort(scan_.files.begin(), scan_.files.end(),
		          [](const MailFile& a, const MailFile& b) { return a.path < b.path; });
		// A directory read while a name in it came and went may list it twice.
		scan_.files.erase(std::unique(scan_.files.begin(), scan_.files.end(),
		                              [](const MailFile& a, const MailFile& b) {
						      return a.path == b.path;
					      }),
		                  scan_.files.end());
		return std::move(scan_);
	}

private:
	std::string full(const std::string& rel) const
	{
		return rel.empty() ? root_ : root_ + "/" + rel;
	}

	// The status part of the stamp of the directory at rel, "" when it
	// cannot be trusted: a change within the clock's granularity of the
	// look would leave both times as they were. The entry count goes after
	// it (with_count).
	std::string status_now(const std::string& rel) const
	{
		struct stat st {};
		if (stat(full(rel).c_str(), &st) != 0 ||
		    (st.st_mtim.tv_sec >= start_ - RacySeconds &&
		     st.st_ctim.tv_sec >= start_ - RacySeconds))
			return {};
		char buf[128];
		std::snprintf(buf, sizeof buf, "%" PRIu64 ":%" PRId64 ".%09ld:%" PRId64 ".%09ld:",
		              static_cast<uint64_t>(st.st_ino),
		              static_cast<int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
		              static_cast<int64_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
		return buf;
	}

	static std::string with_count(const std::string& status, size_t entries)
	{
		return status.empty() ? status : status + std::to_string(entries);
	}

	// Whether the directory at rel is as the known stamps say: status, and
	// where change times cannot be trusted the entry count, so that times
	// set back (cp -a, tar -x, touch -d) cannot hide a change. status
	// becomes the whole stamp when it is.
	bool unchanged(const std::string& rel, std::string& status) const
	{
		const auto it = known_.find(rel);
		if (status.empty() || it == known_.end() ||
		    it->second->stamp.compare(0, status.size(), status) != 0)
			return false;
		if (keeps_change_times_at(rel)) {
			status = it->second->stamp;
			return true;
		}
		size_t entries = 0;
		if (!count_entries(full(rel), entries) ||
		    it->second->stamp != with_count(status, entries))
			return false;
		status = it->second->stamp;
		return true;
	}

	// Whether the link at rel leads to a file within the Maildir; then st
	// is that file's status. A link that leads out is not followed, with
	// a word: the index would show and search what lies outside, and no
	// stamp of the Maildir's would see it change. A dangling one is no
	// file, as before.
	bool linked_within(const std::string& rel, struct stat& st)
	{
		char* target = realpath(full(rel).c_str(), nullptr);
		if (!target)
			return false;
		const std::string resolved = target;
		std::free(target);
		if (real_root_.empty()) {
			char* real = realpath(root_.c_str(), nullptr);
			real_root_ = real ? real : root_;
			std::free(real);
		}
		if (!is_within(resolved, real_root_)) {
			scan_.problems.emplace_back(rel,
			                            "a link to " + resolved +
			                                    ", outside the Maildir; not indexed");
			return false;
		}
		return stat(resolved.c_str(), &st) == 0;
	}

	void problem(const std::string& rel)
	{
		scan_.problems.emplace_back(rel.empty() ? std::string{"."} : rel, std::strerror(errno));
	}

	// A directory's subdirectories, from the known stamps when it is
	// unchanged, else read; false when it cannot be read.
	bool subdirectories(const std::string& rel, std::string& stamp, std::vector<Entry>& dirs)
	{
		if (unchanged(rel, stamp)) {
			if (const auto it = children_.find(rel); it != children_.end())
				for (const DirStamp* child : it->second)
					dirs.push_back({std::string{base_name(child->path)}, true});
			return true;
		}
		std::vector<Entry> entries;
		if (!read_entries(full(rel), entries)) {
			problem(rel);
			return false;
		}
		stamp = with_count(stamp, entries.size());
		for (auto& entry : entries) {
			if (!entry.is_dir)
				continue;
			// A name that a line cannot hold is not recorded; its parent
			// is then read every time, and finds it.
			if (entry.name.find('\n') != std::string::npos)
				stamp.clear();
			dirs.push_back(std::move(entry));
		}
		return true;
	}

	void visit(const std::string& rel, std::vector<std::string>& pending)
	{
		std::string stamp = status_now(rel);
		std::vector<Entry> dirs;
		if (!subdirectories(rel, stamp, dirs)) {
			scan_.stamps.push_back({rel, false, {}});
			scan_.unread_trees.push_back(rel);
			return;
		}
		scan_.stamps.push_back({rel, false, stamp});
		const bool is_folder = has_dir(dirs, "cur") && has_dir(dirs, "new");
		if (is_folder) {
			++scan_.folders;
			// new/ first: a message that a mail reader moves to cur/ in
			// between is then listed twice, and sorted out, not missed.
			visit_messages(rel, "new");
			visit_messages(rel, "cur");
		}
		for (const auto& dir : dirs)
			if (!(is_folder &&
			      (dir.name == "cur" || dir.name == "new" || dir.name == "tmp")) &&
			    !is_excluded_dir(joined(rel, dir.name), excluded_))
				pending.push_back(joined(rel, dir.name));
	}

	// The times and inode of the directory at rel, however recent; "" when
	// it is gone.
	std::string times_of(const std::string& rel) const
	{
		struct stat st {};
		if (stat(full(rel).c_str(), &st) != 0)
			return {};
		return stamp_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
		                static_cast<uint64_t>(st.st_ino)) +
		       stamp_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, 0);
	}

	void visit_messages(const std::string& folder, std::string_view sub)
	{
		const std::string rel = joined(folder, sub);
		std::string stamp = status_now(rel);
		if (unchanged(rel, stamp)) {
			scan_.unread_dirs.push_back(rel);
			scan_.stamps.push_back({rel, true, stamp});
			return;
		}
		// Read again while it changes during the read: a file renamed
		// meanwhile may be listed under both names, or under neither.
		for (size_t read = 1;; ++read) {
			const std::string before = times_of(rel);
			const size_t files = scan_.files.size(), problems = scan_.problems.size();
			size_t entries = 0;
			if (!scan_messages(folder, sub, entries)) {
				problem(rel);
				scan_.unread_dirs.push_back(rel);
				stamp.clear();
				break;
			}
			if (!before.empty() && before == times_of(rel)) {
				stamp = with_count(stamp, entries);
				break;
			}
			if (read == MaxReads) {
				scan_.unsettled.push_back(rel);
				stamp.clear();
				break;
			}
			scan_.files.resize(files);
			scan_.problems.resize(problems);
			stamp = status_now(rel);
		}
		scan_.stamps.push_back({rel, true, stamp});
	}

	// The message files of one of a folder's cur/ or new/ directories, and
	// how many entries it has; false with errno set when it cannot be read.
	bool scan_messages(const std::string& folder_rel, std::string_view sub, size_t& entries)
	{
		const std::string rel = joined(folder_rel, sub);
		DIR* d = opendir(full(rel).c_str());
		if (!d)
			return false;
		const size_t first = scan_.files.size();
		const std::string folder = folder_rel.empty() ? "" : "/" + folder_rel;
		errno = 0;
		while (const struct dirent* entry = readdir(d)) {
			struct stat st {};
			if (!is_dot_or_dot_dot(entry->d_name))
				++entries;
			if (entry->d_name[0] == '.' ||
			    fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
			    (S_ISLNK(st.st_mode) &&
			     !linked_within(rel + "/" + entry->d_name, st)) ||
			    !S_ISREG(st.st_mode)) {
				errno = 0;
				continue;
			}
			scan_.files.push_back({rel + "/" + entry->d_name, folder,
			                       stamp_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
			                                static_cast<uint64_t>(st.st_size)),
			                       static_cast<uint64_t>(st.st_size),
			                       static_cast<int64_t>(st.st_mtim.tv_sec)});
			errno = 0;
		}
		const int err = errno;
		closedir(d);
		errno = err;
		if (err != 0)
			scan_.files.resize(first);
		return err == 0;
	}

	const std::string& root_;
	const std::vector<std::string>& excluded_;
	std::string real_root_; // root_ resolved, once a link needs it
	std::unordered_map<std::string, const DirStamp*> known_;
	std::unordered_map<std::string, std::vector<const DirStamp*>> children_;
	const int64_t start_{seconds_now()};
	// Whether the file system of the directory at rel keeps change times,
	// asked once a device: a folder may be another file system's mount.
	bool keeps_change_times_at(const std::string& rel) const
	{
		struct stat st {};
		if (stat(full(rel).c_str(), &st) != 0)
			return false;
		const auto [it, added] = change_times_kept_.emplace(st.st_dev, false);
		if (added)
			it->second = keeps_change_times(full(rel));
		return it->second;
	}
	mutable std::unordered_map<dev_t, bool> change_times_kept_;
	MaildirScan scan_;
};

} // namespace

MaildirScan
Vek::Search::scan_maildir(const std::string& root, const DirStamps& known,
                          const std::vector<std::string>& excluded)
{
	return Scanner{root, known, excluded}.scan();
}

bool
Vek::Search::in_excluded_dir(std::string_view path, const std::vector<std::string>& excluded)
{
	for (auto slash = path.find('/'); slash != std::string_view::npos;
	     slash = path.find('/', slash + 1))
		if (is_excluded_dir(path.substr(0, slash), excluded))
			return true;
	return false;
}

bool
Vek::Search::is_excluded_dir(std::string_view rel, const std::vector<std::string>& excluded)
{
	const std::string path{rel};
	const auto slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	for (const auto& pattern : excluded) {
		if (pattern.find('/') == std::string::npos) {
			if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
				return true;
		} else {
			const auto* below_root = pattern.c_str() + (pattern[0] == '/' ? 1 : 0);
			if (fnmatch(below_root, path.c_str(), FNM_PATHNAME) == 0)
				return true;
		}
	}
	return false;
}

bool
Vek::Search::nothing_changed(const MaildirScan& scan, const DirStamps& known)
{
	if (!scan.files.empty() || !scan.unread_trees.empty() || !scan.problems.empty())
		return false;
	std::unordered_set<std::string_view> unread(scan.unread_dirs.begin(), scan.unread_dirs.end());
	size_t known_messages = 0;
	for (const auto& dir : known)
		if (dir.messages) {
			++known_messages;
			if (!unread.count(dir.path))
				return false;
		}
	return known_messages == unread.size();
}

// The length of the UTF-8 sequence at text[i], 0 when none starts there.
static size_t
utf8_sequence_at(std::string_view text, size_t i)
{
	const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
	const unsigned char lead = byte(i);
	if (lead < 0x80)
		return 1;
	size_t length;
	unsigned char low = 0x80, high = 0xbf; // the second byte's range
	if (lead >= 0xc2 && lead <= 0xdf) {
		length = 2;
	} else if (lead >= 0xe0 && lead <= 0xef) {
		length = 3;
		if (lead == 0xe0)
			low = 0xa0; // no overlong form
		else if (lead == 0xed)
			high = 0x9f; // no surrogate
	} else if (lead >= 0xf0 && lead <= 0xf4) {
		length = 4;
		if (lead == 0xf0)
			low = 0x90;
		else if (lead == 0xf4)
			high = 0x8f; // nothing beyond U+10FFFF
	} else {
		return 0;
	}
	if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high)
		return 0;
	for (size_t k = 2; k < length; ++k)
		if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
			return 0;
	return length;
}

std::string
Vek::Search::shown_name(std::string_view text)
{
	std::string shown;
	shown.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		const auto c = static_cast<unsigned char>(text[i]);
		const size_t length = utf8_sequence_at(text, i);
		char escape[8];
		if (c == '\n' || c == '\t' || c == '\r' || c == '\\') {
			shown.append(c == '\n'   ? "\\n"
			             : c == '\t' ? "\\t"
			             : c == '\r' ? "\\r"
			                         : "\\\\");
		} else if (c < 0x20 || c == 0x7f || length == 0) {
			std::snprintf(escape, sizeof escape, "\\x%02x", c);
			shown.append(escape);
		} else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
			std::snprintf(escape, sizeof escape, "\\u%04x",
			              static_cast<unsigned char>(text[i + 1]));
			shown.append(escape);
		} else {
			shown.append(text.substr(i, length));
		}
		i += length ? length : 1;
	}
	return shown;
}
