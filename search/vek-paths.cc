// The cache directory is the XDG one, so that backups and cleaners treat
// the index as what it is: made again from the Maildir at will.
#include "vek-paths.hh"

#include <glib.h>

std::string
Vek::Search::default_database_dir()
{
	// As the XDG rules say, a value that is no absolute path is ignored.
	const char* cache = g_getenv("XDG_CACHE_HOME");
	g_autofree char* dir = cache && g_path_is_absolute(cache)
	                               ? g_build_filename(cache, "vek", nullptr)
	                               : g_build_filename(g_get_home_dir(), ".cache", "vek",
	                                                  nullptr);
	return dir;
}
