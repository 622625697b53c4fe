// The mail files of a Maildir: every folder below the root (a directory
// with cur/ and new/), the files in them, and what their names say.
#ifndef VEK_MAILDIR_HH__
#define VEK_MAILDIR_HH__

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vek::Search {

struct MailFile {
	std::string path;   // below the root: "cur/NAME", "archive/2024/new/NAME"
	std::string folder; // "" for the root, else "/archive/2024"
	std::string stamp;  // stamp_of the file's status
	uint64_t size{};
	int64_t mtime{}; // seconds
};

// A directory's status when it was last read: a directory whose entries
// change (a file added, removed or renamed) gets a new modification time,
// and a new change time, which unlike the first nothing but the clock sets.
struct DirStamp {
	std::string path; // below the root, "" for the root
	bool messages{};  // a folder's cur/ or new/
	// "INODE:MTIME:CTIME:ENTRIES", each time "SECONDS.NANOSECONDS"; ""
	// when not to be trusted
	std::string stamp;
};
using DirStamps = std::vector<DirStamp>;

struct MaildirScan {
	std::vector<MailFile> files; // in path order, of the directories read
	size_t folders{};
	// The cur/ and new/ directories that were not read, since their stamp
	// is the one given or they could not be read: their files are as the
	// index knows them. And the directories that could not be read, whose
	// whole tree is kept so.
	std::vector<std::string> unread_dirs;
	std::vector<std::string> unread_trees;
	// The cur/ and new/ directories that changed during each of their
	// reads: a file of theirs that the index knows and the scan did not
	// list may only have been renamed, and is kept.
	std::vector<std::string> unsettled;
	// Every directory's stamp, for the next scan; left out are those too
	// recent to trust (changed within the clock's granularity, so that a
	// later change may keep the same time) and those whose entries cannot
	// be recorded.
	DirStamps stamps;
	// The directories that could not be read and the links not followed
	// (below the root), and why.
	std::vector<std::pair<std::string, std::string>> problems;
};

// The files of every folder below root (an absolute directory), without
// following symbolic links to directories, nor those to files outside root
// (each a problem), and without looking into tmp/.
// Names that start with a dot are no messages. Only names and status are
// read, never contents. A directory whose stamp is in known is not read
// again (only its names are counted): its subdirectories are those that
// known lists, and its files (in
// cur/ and new/) are taken to be unchanged, as Maildir programs never
// change a message file in place but write a new one and rename it.
// A directory below root whose name (or, for a pattern with a "/", whose
// path below root, as maildir:/PATH) matches a glob of excluded
// (fnmatch's) is left out with all below it, as if it were not there: the
// index then drops what it held of it.
MaildirScan scan_maildir(const std::string& root, const DirStamps& known,
                         const std::vector<std::string>& excluded = {});

// Whether the directory at rel below the root matches one of the globs.
bool is_excluded_dir(std::string_view rel, const std::vector<std::string>& excluded);
// Whether a file at path below the root lies in such a directory.
bool in_excluded_dir(std::string_view path, const std::vector<std::string>& excluded);

// Whether the scan read no file and left out no directory that the last
// complete run saw (known): then the Maildir is as the index holds it, and
// nothing of the index needs loading.
bool nothing_changed(const MaildirScan& scan, const DirStamps& known);

// Directory stamps as text, one per line, and back; a line that makes no
// sense is left out, and so is a directory whose path a line cannot hold
// (its parent is read every time, and finds it).
std::string encode_dir_stamps(const DirStamps& stamps);
DirStamps decode_dir_stamps(std::string_view text);

// The directory part of a path below the root: "cur" for "cur/NAME".
std::string_view dir_of(std::string_view path);

// Whether path is dir or lies below it (both absolute and resolved): a
// database there would be written into the Maildir.
bool is_within(std::string_view path, std::string_view dir);

// What tells an unchanged file: modification time (to the nanosecond) and
// size, "SECONDS.NANOSECONDS:SIZE".
std::string stamp_of(int64_t mtime_sec, long mtime_nsec, uint64_t size);

// The flag terms (without prefix) that a file's path says: the Maildir
// info after ":2," (D F P R S T), "new" for a file in new/, "unread"
// without S. flags_of("cur/123.host:2,RS") is {"replied", "seen"}.
std::vector<std::string_view> flags_of(std::string_view path);

// The unique names of the message files in the folder at rel below root
// ("" for the root) as they are now, in new/ and cur/: names alone are
// read. For a file that a scan missed, since it was renamed while the scan
// read its directory.
std::vector<std::string> unique_names_in(const std::string& root, std::string_view folder);

// A message file's name without its Maildir info (":2,..."), which stays
// when a mail reader changes flags or moves the file from new/ to cur/.
std::string_view unique_name(std::string_view path);

// Whether the file system of path sets a directory's change time on each
// change of its entries, as the kernel's local ones do: there a stamp's
// times tell every change, even of times set back, and a scan need not
// count a directory's entries to trust it (reading the names of a million
// messages takes a quarter of a second). Network and FUSE file systems may
// report any time, and their entries are counted.
bool keeps_change_times(const std::string& path);

// A file name (or any text) as a terminal may show it: control characters
// (C0, DEL, C1 whether as UTF-8 or as a lone byte) and bytes that are not
// UTF-8 become visible escapes ("\n", "\t", "\x1b", "\u009b", "\xe9"),
// and a backslash is doubled, so that a name cannot retitle the window,
// move the cursor or clear the screen, nor pass for another name; the rest
// is as it is.
std::string shown_name(std::string_view text);

} // namespace Vek::Search

#endif /* VEK_MAILDIR_HH__ */
