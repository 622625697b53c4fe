// The walk keeps its own stack of directories, so that no depth of
// folders can overflow the process stack, and reads each directory once.
#include "vek-maildir.hh"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <glib.h>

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
	g_snprintf(buf, sizeof buf, "%" G_GINT64_FORMAT ".%09ld:%" G_GUINT64_FORMAT, mtime_sec,
	           mtime_nsec, size);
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

// The entries of dir, without "." and "..", or false with errno set.
static bool
read_entries(const std::string& dir, std::vector<Entry>& entries)
{
	DIR* d = opendir(dir.c_str());
	if (!d)
		return false;
	errno = 0;
	while (const struct dirent* entry = readdir(d)) {
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			entries.push_back({entry->d_name, is_directory(dirfd(d), entry)});
		errno = 0;
	}
	const int err = errno;
	closedir(d);
	errno = err;
	return err == 0;
}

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

static void
add_problem(MaildirScan& scan, const std::string& path)
{
	scan.problems.emplace_back(path.empty() ? std::string{"."} : path, std::strerror(errno));
}

// The message files of one of a folder's cur/ or new/ directories.
static void
scan_messages(const std::string& root, const std::string& folder_rel, std::string_view sub,
              MaildirScan& scan)
{
	const std::string rel = joined(folder_rel, sub);
	const std::string dir = root + "/" + rel;
	DIR* d = opendir(dir.c_str());
	if (!d) {
		add_problem(scan, rel);
		return;
	}
	const std::string folder = folder_rel.empty() ? "" : "/" + folder_rel;
	errno = 0;
	while (const struct dirent* entry = readdir(d)) {
		struct stat st {};
		if (entry->d_name[0] == '.' || fstatat(dirfd(d), entry->d_name, &st, 0) != 0 ||
		    !S_ISREG(st.st_mode)) {
			errno = 0;
			continue;
		}
		scan.files.push_back({rel + "/" + entry->d_name, folder,
		                      stamp_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
		                               static_cast<uint64_t>(st.st_size)),
		                      static_cast<uint64_t>(st.st_size),
		                      static_cast<int64_t>(st.st_mtim.tv_sec)});
		errno = 0;
	}
	if (errno != 0)
		add_problem(scan, rel);
	closedir(d);
}

MaildirScan
Vek::Search::scan_maildir(const std::string& root)
{
	MaildirScan scan;
	std::vector<std::string> pending{""};
	while (!pending.empty()) {
		const std::string rel = std::move(pending.back());
		pending.pop_back();
		std::vector<Entry> entries;
		if (!read_entries(rel.empty() ? root : root + "/" + rel, entries)) {
			add_problem(scan, rel);
			continue;
		}
		const bool is_folder = has_dir(entries, "cur") && has_dir(entries, "new");
		if (is_folder) {
			++scan.folders;
			scan_messages(root, rel, "cur", scan);
			scan_messages(root, rel, "new", scan);
		}
		for (const auto& entry : entries)
			if (entry.is_dir && !(is_folder && (entry.name == "cur" || entry.name == "new" ||
			                                    entry.name == "tmp")))
				pending.push_back(joined(rel, entry.name));
	}
	std::sort(scan.files.begin(), scan.files.end(),
	          [](const MailFile& a, const MailFile& b) { return a.path < b.path; });
	return scan;
}
