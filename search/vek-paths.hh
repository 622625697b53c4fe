// Where the user's mail and index are when the user does not say. Free of
// GLib, for the launcher.
#ifndef VEK_PATHS_HH__
#define VEK_PATHS_HH__

#include <string>

namespace Vek::Search {

// The user's home directory: $HOME when it is absolute, else the user
// database's; "" when neither says.
std::string home_dir();

// $XDG_CACHE_HOME/vek, else ~/.cache/vek. A value that is not absolute is
// ignored, as the XDG rules say; "" without a home.
std::string default_database_dir();

} // namespace Vek::Search

#endif /* VEK_PATHS_HH__ */
