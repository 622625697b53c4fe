// The stub is the one place that says which databases make the index; it
// is replaced by rename, so that every moment has a whole list. Databases
// are named main.GEN and part.GEN.N; anything else in the directory with
// such a name and not listed is what a stopped merge left, and goes.
#include "vek-index-store.hh"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "vek-index-state.hh"
#include "vek-indexer.hh"
#include "vek-schema.hh"
#include "vek-util.h"

using namespace Vek::Search;

static std::string
path_in(const std::string& dir, const std::string& name)
{
	return dir + "/" + name;
}

static bool
exists(const std::string& path)
{
	return access(path.c_str(), F_OK) == 0;
}

static bool
is_ours(const std::string& name)
{
	return name.rfind("main.", 0) == 0 || name.rfind("part.", 0) == 0;
}

// Removes a database directory, which holds files only.
static void
remove_database(const std::string& path)
{
	if (DIR* d = opendir(path.c_str())) {
		while (const struct dirent* entry = readdir(d))
			if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
				unlinkat(dirfd(d), entry->d_name, 0);
		closedir(d);
	}
	rmdir(path.c_str());
}

static unsigned
generation_of(const std::string& main_name)
{
	return static_cast<unsigned>(std::strtoul(main_name.c_str() + std::strlen("main."), nullptr, 10));
}

static void
take_lock(const std::string& dir, int& fd)
{
	fd = open(path_in(dir, LockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		throw IndexError{dir + ": " + std::strerror(errno)};
	if (flock(fd, LOCK_EX | LOCK_NB) != 0)
		throw IndexError{dir + (errno == EWOULDBLOCK
		                            ? ": another vek index is writing this database; wait until it is done"
		                            : ": cannot lock the database: " + std::string{std::strerror(errno)})};
}

// Whether dir holds nothing but what a new index may have left (a lock, a
// database begun), so that an index may be made in it; a directory of
// other files is no place to write one.
static bool
fit_for_new_index(const std::string& dir)
{
	DIR* d = opendir(dir.c_str());
	if (!d)
		return false;
	bool fit = true;
	while (const struct dirent* entry = readdir(d)) {
		const std::string name = entry->d_name;
		if (name != "." && name != ".." && name != LockName && !is_ours(name) &&
		    name != std::string{StubName} + ".new" && name != StateName && name != StateTempName)
			fit = false;
	}
	closedir(d);
	return fit;
}

static Xapian::WritableDatabase
open_writable(const std::string& dir, const std::string& path, int flags)
{
	try {
		return Xapian::WritableDatabase{path, flags};
	} catch (const Xapian::DatabaseLockError&) {
		throw IndexError{dir + ": another vek index is writing this database; wait until it is done"};
	}
}

IndexStore::IndexStore(const std::string& dir) : dir_{dir}
{
	if (!vek_util_create_dir_maybe(dir.c_str(), 0700, TRUE))
		throw IndexError{dir + ": cannot make the database directory: " + g_strerror(errno)};
	try {
		const std::string stub = path_in(dir, StubName);
		if (!exists(stub)) {
			if (exists(path_in(dir, "iamglass")))
				throw IndexError{dir + ": not a database of this version of vek; remove it and index again"};
			if (!fit_for_new_index(dir))
				throw IndexError{dir + ": holds other files and no vek index; give an empty or new directory"};
		}
		take_lock(dir, lock_fd_);
		if (!exists(stub)) {
			void_state();
			names_ = {"main.0"};
			remove_unlisted();
			main_ = open_writable(dir, path_in(dir, names_[0]), Xapian::DB_CREATE_OR_OPEN);
			write_stub(names_);
			return;
		}
		names_ = stub_databases(stub);
		if (names_.empty() || names_[0].rfind("main.", 0) != 0)
			throw IndexError{dir + ": not a database of this version of vek; remove it and index again"};
		generation_ = generation_of(names_[0]);
		remove_unlisted();
		main_ = open_writable(dir, path_in(dir, names_[0]), Xapian::DB_OPEN);
		if (names_.size() > 1)
			merge();
	} catch (...) {
		if (lock_fd_ >= 0)
			close(lock_fd_);
		throw;
	}
}

IndexStore::~IndexStore()
{
	main_.close();
	close(lock_fd_);
}

void
IndexStore::void_state()
{
	if (!remove_index_state(dir_))
		throw IndexError{dir_ + "/" + StateName + ": " + std::strerror(errno)};
}

Xapian::WritableDatabase&
IndexStore::main()
{
	void_state();
	return main_;
}

void
IndexStore::write_stub(const std::vector<std::string>& names)
{
	const std::string stub = path_in(dir_, StubName);
	std::string text;
	for (const auto& name : names)
		text += "glass " + name + "\n";
	if (!write_file_atomically(stub, text))
		throw IndexError{stub + ": " + std::strerror(errno)};
	names_ = names;
}

void
IndexStore::remove_unlisted()
{
	std::vector<std::string> unlisted;
	if (DIR* d = opendir(dir_.c_str())) {
		while (const struct dirent* entry = readdir(d)) {
			const std::string name = entry->d_name;
			if (is_ours(name) && std::find(names_.begin(), names_.end(), name) == names_.end())
				unlisted.push_back(name);
		}
		closedir(d);
	}
	for (const auto& name : unlisted)
		remove_database(path_in(dir_, name));
}

std::vector<std::string>
IndexStore::add_parts(size_t count)
{
	void_state();
	std::vector<std::string> names = names_, paths;
	for (size_t i = 0; i < count; ++i) {
		const std::string name = "part." + std::to_string(generation_) + "." + std::to_string(i);
		const std::string path = path_in(dir_, name);
		remove_database(path);
		// Readers take a part for an index of its own while it is listed:
		// it says what main says of itself.
		Xapian::WritableDatabase part{path, Xapian::DB_CREATE};
		for (auto key : {SchemaKey, MaildirKey})
			part.set_metadata(std::string{key}, main_.get_metadata(std::string{key}));
		part.close();
		names.push_back(name);
		paths.push_back(path);
	}
	write_stub(names);
	return paths;
}

void
IndexStore::merge()
{
	void_state();
	main_.commit();
	const std::string name = "main." + std::to_string(generation_ + 1);
	const std::string path = path_in(dir_, name);
	remove_database(path);
	{
		Xapian::Database all{path_in(dir_, StubName)};
		all.compact(path);
	}
	main_.close();
	const std::vector<std::string> old = names_;
	write_stub({name});
	++generation_;
	for (const auto& gone : old)
		remove_database(path_in(dir_, gone));
	main_ = open_writable(dir_, path, Xapian::DB_OPEN);
}
