// Whether a database directory is the user's own, so that vek may write
// in it: another user who can write there could plant links that make vek
// remove or overwrite the user's files, or read the index. Free of GLib
// and Xapian, for the launcher.
#ifndef VEK_DB_DIR_HH__
#define VEK_DB_DIR_HH__

#include <string>

namespace Vek::Search {

// Why the database directory at path is not to be used, "" when it may
// be: it is missing (and is made for the user alone), or a directory
// owned by the user that neither group nor others may write. A symbolic
// link there is taken only when named (the path the user gave) or the
// user's own, for what it points to.
std::string database_dir_problem(const std::string& path, bool named);

// Opens the database directory at path, which must be no symbolic link,
// and checks it as database_dir_problem does, on the open directory; -1
// with problem set.
int open_database_dir(const std::string& path, std::string& problem);

// path, absolute, with the longest part of it that exists resolved by
// realpath (links, "."s and ".."s): where it is, or would be made.
std::string resolved_path(const std::string& path);

} // namespace Vek::Search

#endif /* VEK_DB_DIR_HH__ */
