// Where the index lives when the user does not say.
#ifndef VEK_PATHS_HH__
#define VEK_PATHS_HH__

#include <string>

namespace Vek::Search {

// $XDG_CACHE_HOME/vek when that is an absolute path, else ~/.cache/vek.
std::string default_database_dir();

} // namespace Vek::Search

#endif /* VEK_PATHS_HH__ */
