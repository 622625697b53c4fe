// The checks are made on what is opened (fstat of the descriptor), not on
// the path once more, so that a name swapped between the check and the
// open cannot slip through.
#include "vek-db-dir.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Vek::Search;

namespace {

std::string
not_a_directory(const std::string& path)
{
	return path + ": not a directory";
}

// What makes the directory st describes unfit, "" when it is fit.
std::string
unfit(const std::string& path, const struct stat& st)
{
	if (!S_ISDIR(st.st_mode))
		return not_a_directory(path);
	if (st.st_uid != geteuid())
		return path + ": owned by another user (uid " + std::to_string(st.st_uid) +
		       "); the database must be your own";
	if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
		char mode[8];
		std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
		return path + ": others may write in it (mode " + mode +
		       "); make it yours alone with 'chmod go-w'";
	}
	return {};
}

std::string
linked(const std::string& path)
{
	return path + ": a symbolic link; give the directory itself";
}

} // namespace

std::string
Vek::Search::database_dir_problem(const std::string& path, bool named)
{
	struct stat st {};
	if (lstat(path.c_str(), &st) != 0)
		return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
	if (S_ISLNK(st.st_mode)) {
		// A link of the user's own making is as good as one named.
		if (!named && st.st_uid != geteuid())
			return linked(path);
		if (stat(path.c_str(), &st) != 0)
			return path + ": " + std::strerror(errno);
	}
	return unfit(path, st);
}

int
Vek::Search::open_database_dir(const std::string& path, std::string& problem)
{
	const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st {};
	// Linux says ENOTDIR for a link to a directory.
	if (fd < 0 && errno == ENOTDIR && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
		errno = ELOOP;
	if (fd < 0) {
		problem = errno == ELOOP     ? linked(path)
		          : errno == ENOTDIR ? not_a_directory(path)
		                             : path + ": " + std::strerror(errno);
		return -1;
	}
	problem = fstat(fd, &st) != 0 ? path + ": " + std::strerror(errno) : unfit(path, st);
	if (problem.empty())
		return fd;
	close(fd);
	return -1;
}

std::string
Vek::Search::resolved_path(const std::string& path)
{
	std::string absolute = path;
	if (absolute.empty() || absolute[0] != '/') {
		char* cwd = getcwd(nullptr, 0);
		absolute = std::string{cwd ? cwd : ""} + "/" + path;
		std::free(cwd);
	}
	// The part that is missing is taken as it reads, past its first name.
	std::string head = absolute, tail;
	for (;;) {
		if (char* real = realpath(head.c_str(), nullptr)) {
			std::string resolved = real;
			std::free(real);
			return tail.empty() ? resolved : (resolved == "/" ? "" : resolved) + tail;
		}
		const auto slash = head.find_last_of('/');
		if (slash == std::string::npos || head.size() <= 1)
			return absolute;
		tail = head.substr(slash) + tail;
		head = slash == 0 ? "/" : head.substr(0, slash);
	}
}
