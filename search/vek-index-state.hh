// The state file of an index: what a complete run of `vek index` leaves
// beside the database, so that a later run over an unchanged Maildir can
// tell so without opening the database. It holds nothing to guess: the
// Maildir, the counts of the summary, the directory stamps the database
// holds, and a stamp of the database's committed state that any other
// change to the database voids. Free of GLib and Xapian, for the launcher.
#ifndef VEK_INDEX_STATE_HH__
#define VEK_INDEX_STATE_HH__

#include <cstddef>
#include <string>
#include <vector>

#include "vek-maildir.hh"

namespace Vek::Search {

struct IndexState {
	std::string maildir;  // canonical, as the database records it
	size_t files{};       // message files: documents and skipped files
	DirStamps dirs;       // as the database's own record of them
	std::string database; // database_stamp when the state was written
};

// The names in the database directory: the state, and the temporary it is
// written to; the stub that lists the databases; the writers' lock.
inline constexpr const char* StateName = "vek-state";
inline constexpr const char* StateTempName = "vek-state.new";
inline constexpr const char* StubName = "XAPIANDB";
inline constexpr const char* LockName = "lock";

// The database names that the stub at path lists, in order ("main.3",
// "part.3.0"...); empty when it cannot be read.
std::vector<std::string> stub_databases(const std::string& path);

// What changes whenever the index in dir changes: the inode, time in
// nanoseconds and size of the stub and of each file of the main database,
// whatever the backend names them. "" when the stub lists anything but one
// main database, or that database has no files, or a file is missing.
std::string database_stamp(const std::string& dir);

// Whether a writer holds the main database of dir open (a lock on any of
// its files), or it could not be written: what would refuse a run that
// writes it.
bool database_busy(const std::string& dir);

// Writes text to path as a whole or not at all: a temporary beside it,
// synced, renamed over it, and the directory synced. False with errno set.
bool write_file_atomically(const std::string& path, const std::string& text);

// Writes the state of the database in dir; false with errno set. A Maildir
// whose path a line cannot hold has no state (EINVAL).
bool write_index_state(const std::string& dir, const IndexState& state);

// Whether the state file of dir says exactly state, so that it needs no
// writing.
bool index_state_holds(const std::string& dir, const IndexState& state);

// The state of the database in dir; false when there is none, or it cannot
// be read, is cut short, or is of another format or schema.
bool read_index_state(const std::string& dir, IndexState& state);

// Removes the state of the database in dir: true when there is none left.
bool remove_index_state(const std::string& dir);

} // namespace Vek::Search

#endif /* VEK_INDEX_STATE_HH__ */
