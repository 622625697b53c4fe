// The cache directory is the XDG one, so that backups and cleaners treat
// the index as what it is: made again from the Maildir at will.
#include "vek-paths.hh"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// Room for a user database entry, should the system not say.
static constexpr size_t PasswdBuffer = 16 * 1024;

// An environment variable's value that is an absolute path, else "".
static std::string
absolute_from_env(const char* name)
{
	const char* value = std::getenv(name);
	return value && value[0] == '/' ? value : "";
}

std::string
Vek::Search::home_dir()
{
	std::string home = absolute_from_env("HOME");
	if (!home.empty())
		return home;
	const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> buf(suggested > 0 ? static_cast<size_t>(suggested) : PasswdBuffer);
	struct passwd entry {};
	struct passwd* found = nullptr;
	if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
	    found->pw_dir && found->pw_dir[0] == '/')
		home = found->pw_dir;
	return home;
}

std::string
Vek::Search::default_database_dir()
{
	const std::string cache = absolute_from_env("XDG_CACHE_HOME");
	if (!cache.empty())
		return cache + "/vek";
	const std::string home = home_dir();
	return home.empty() ? "" : home + "/.cache/vek";
}
