// The cache directory is the XDG one, so that backups and cleaners treat
// the index as what it is: made again from the Maildir at will.
#include "vek-paths.hh"

#include <glib.h>

std::string
Vek::Search::default_database_dir()
{
	g_autofree char* dir = g_build_filename(g_get_user_cache_dir(), "vek", nullptr);
	return dir;
}
