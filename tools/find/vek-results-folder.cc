// Results folders: made, emptied of vek's links only, filled, and the flags
// set on their links carried back to the originals by renames alone.
#include "vek-results-folder.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <glib.h>

#include "vek-maildir.hh"

namespace VekFind {

namespace {

using Vek::Search::shown_name;

// The subfolders of a Maildir; links go into the first two only.
constexpr const char* MessageDirs[] = {"cur", "new"};
constexpr const char* TmpDir = "tmp";
// What separates a Maildir name's unique part from its flags.
constexpr const char* InfoMark = ":2,";
// Tries at a free link name when two originals share a name; more is no
// mail a person reads through one folder.
constexpr unsigned MaxNameTries = 1000;

[[noreturn]] void
fail(const std::string& what, const std::string& path, int errnum = 0)
{
	throw FolderError{what + " " + shown_name(path) +
	                  (errnum ? std::string{": "} + std::strerror(errnum) : "")};
}

struct DirCloser {
	void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The names in dir, without "." and "..".
std::vector<std::string>
names_in(const std::string& dir)
{
	DirPtr handle{opendir(dir.c_str())};
	if (!handle)
		fail("cannot read", dir, errno);
	std::vector<std::string> names;
	while (const dirent* entry = readdir(handle.get())) {
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			names.emplace_back(entry->d_name);
	}
	std::sort(names.begin(), names.end());
	return names;
}

bool
is_marked(const std::string& dir)
{
	struct stat st {};
	const auto marker = dir + "/" + ResultsMarker;
	return lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
}

// A real directory (not a link to one) at path, made when missing.
void
make_real_dir(const std::string& path)
{
	if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
		fail("cannot make", path, errno);
	struct stat st {};
	if (lstat(path.c_str(), &st) != 0)
		fail("cannot read", path, errno);
	if (!S_ISDIR(st.st_mode))
		fail("refusing to use", path + " as a results folder: it is no directory");
}

// Checks that dir is a results folder, or makes it one.
void
claim(const std::string& dir)
{
	make_real_dir(dir);
	if (!is_marked(dir)) {
		if (!names_in(dir).empty())
			throw FolderError{"refusing to use " + shown_name(dir) +
			                  " as a results folder: it is not empty and not one that "
			                  "vek made (no " +
			                  ResultsMarker + " in it)"};
		// The marker first: a run killed after it leaves a folder that
		// the next run may empty.
		const auto marker = dir + "/" + ResultsMarker;
		const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
		if (fd < 0 || close(fd) != 0)
			fail("cannot write", marker, errno);
	}
	for (const char* sub : MessageDirs)
		make_real_dir(dir + "/" + sub);
	make_real_dir(dir + "/" + TmpDir);
}

bool
is_link(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string
base_name(const std::string& path)
{
	const auto slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string
parent_of(const std::string& path)
{
	const auto slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The link's name for the try-th time name is taken: the name, then with
// ".N" after its unique part, so that the flags stay last.
std::string
nth_name(const std::string& name, unsigned tries)
{
	if (tries == 0)
		return name;
	const auto info = name.rfind(InfoMark);
	const auto cut = info == std::string::npos ? name.size() : info;
	return name.substr(0, cut) + "." + std::to_string(tries) + name.substr(cut);
}

// Renames from to to unless to exists.
bool
rename_new(const std::string& from, const std::string& to)
{
	if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS)
		return false;
	// A file system without the flag: the check and the rename are apart.
	struct stat st {};
	if (lstat(to.c_str(), &st) == 0) {
		errno = EEXIST;
		return false;
	}
	return rename(from.c_str(), to.c_str()) == 0;
}

// Points link at target, replacing it in one rename; the error otherwise.
std::string
repoint(const std::string& link, const std::string& target)
{
	const auto temp = parent_of(link) + "/.vek-link-" + std::to_string(getpid());
	unlink(temp.c_str());
	if (symlink(target.c_str(), temp.c_str()) == 0 && rename(temp.c_str(), link.c_str()) == 0)
		return "";
	const int errnum = errno;
	unlink(temp.c_str());
	return std::strerror(errnum);
}

} // namespace

std::string
maildir_flags(const std::string& name)
{
	const auto info = name.rfind(InfoMark);
	if (info == std::string::npos)
		return "";
	std::string flags;
	for (const char c : name.substr(info + std::strlen(InfoMark)))
		if (g_ascii_isalpha(c))
			flags += c;
	std::sort(flags.begin(), flags.end());
	flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
	return flags;
}

void
fill_results_folder(const std::string& dir, const std::vector<std::string>& paths)
{
	claim(dir);
	// Only the links go: a file that a client wrote there stays, and a link
	// is removed itself, never what it points to.
	for (const char* sub : MessageDirs) {
		const auto subdir = dir + "/" + sub;
		for (const auto& name : names_in(subdir)) {
			const auto path = subdir + "/" + name;
			if (is_link(path) && unlink(path.c_str()) != 0)
				fail("cannot remove", path, errno);
		}
	}
	for (const auto& path : paths) {
		const char* sub = base_name(parent_of(path)) == "new" ? "new" : "cur";
		const auto name = base_name(path);
		unsigned tries = 0;
		for (;; ++tries) {
			const auto link = dir + "/" + sub + "/" + nth_name(name, tries);
			if (symlink(path.c_str(), link.c_str()) == 0)
				break;
			if (errno != EEXIST || tries == MaxNameTries)
				fail("cannot make the link", link, errno);
		}
	}
}

bool
is_results_folder(const std::string& dir)
{
	struct stat st {};
	return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_marked(dir);
}

CarriedFlags
carry_flags_back(const std::string& dir, const std::function<bool(const std::string&)>& indexed)
{
	struct stat st {};
	if (!is_results_folder(dir))
		throw FolderError{shown_name(dir) + " is no results folder that vek made (no " +
		                  ResultsMarker + " in it)"};
	CarriedFlags carried;
	for (const char* sub : MessageDirs) {
		const auto subdir = dir + "/" + sub;
		if (lstat(subdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
			continue;
		for (const auto& name : names_in(subdir)) {
			const auto link = subdir + "/" + name;
			g_autofree char* target = g_file_read_link(link.c_str(), nullptr);
			if (!target)
				continue; // no link of vek's
			const std::string original{target};
			const auto flags = maildir_flags(name);
			// Unchanged, unless a client took a link out of new/ that the
			// original is still in.
			const bool original_new = base_name(parent_of(original)) == "new";
			if (flags == maildir_flags(base_name(original)) &&
			    (!original_new || name.find(InfoMark) == std::string::npos))
				continue;
			if (lstat(original.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
				carried.problems.push_back(
					shown_name(link) + ": its original " +
					shown_name(original) +
					" is gone (moved or removed); run the search again");
				continue;
			}
			if (!indexed(original)) {
				carried.problems.push_back(shown_name(link) + ": its original " +
				                           shown_name(original) +
				                           " is not in the index; left alone");
				continue;
			}
			// Maildir programs move a file whose flags they set into cur/.
			const auto folder = parent_of(parent_of(original));
			const auto renamed = folder + "/cur/" +
			                     std::string{Vek::Search::unique_name(
						     base_name(original))} +
			                     InfoMark + flags;
			if (renamed == original)
				continue;
			if (!rename_new(original, renamed)) {
				carried.problems.push_back(shown_name(link) + ": cannot rename " +
				                           shown_name(original) + " to " +
				                           shown_name(renamed) + ": " +
				                           std::strerror(errno));
				continue;
			}
			// The original is renamed whatever happens to its link: it is
			// re-indexed, and the link reported.
			carried.renamed.push_back(renamed);
			const auto failed = repoint(link, renamed);
			if (!failed.empty())
				carried.problems.push_back(shown_name(link) + ": cannot point it at " +
				                           shown_name(renamed) + ": " + failed);
		}
	}
	return carried;
}

} // namespace VekFind
