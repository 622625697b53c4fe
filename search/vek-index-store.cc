// The stub is the one place that says which databases make the index; it
// is replaced by rename, so that every moment has a whole list. Databases
// are named main.GEN and part.GEN.N; anything else in the directory with
// such a name and not listed is what a stopped merge left, and goes.
#include "vek-index-store.hh"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "vek-db-dir.hh"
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

// A file vek may look for in the database directory, not through a link.
static bool
exists_in(int dir_fd, const std::string& name)
{
	struct stat st {};
	return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Metadata key of what the last merge left: "BYTES HELD", the size of
// main's files then and held_by() of it.
static constexpr std::string_view MergedKey = "vek-merged";
// Metadata key of the documents removed or replaced since the last merge,
// in decimal; none for 0.
static constexpr std::string_view ReplacedKey = "vek-replaced";

static uint64_t
replaced_in(const Xapian::Database& db)
{
	return std::strtoull(db.get_metadata(std::string{ReplacedKey}).c_str(), nullptr, 10);
}

void
Vek::Search::count_replaced(Xapian::WritableDatabase& db, uint64_t count)
{
	if (count)
		db.set_metadata(std::string{ReplacedKey}, std::to_string(replaced_in(db) + count));
}

// What a database holds, in a unit that its size follows: its words,
// which positions and posting lists grow with, and its documents, each
// with a record and values.
static uint64_t
held_by(const Xapian::Database& db)
{
	return db.get_total_length() + db.get_doccount();
}

// "main.GEN" or "part.GEN.N": the names of the databases vek makes.
static bool
is_ours(const std::string& name)
{
	const auto digits = [&](size_t from) {
		return from < name.size() &&
		       name.find_first_not_of("0123456789.", from) == std::string::npos;
	};
	return (name.rfind("main.", 0) == 0 && digits(std::strlen("main."))) ||
	       (name.rfind("part.", 0) == 0 && digits(std::strlen("part.")));
}

// A database is a directory of files; a tree deeper than this is not one
// of vek's.
constexpr size_t MaxRemoveDepth = 16;

// Removes name in the directory dir_fd: a file or link itself, or a tree
// of the user's directories, walked with a stack of open directories and
// never through a link. True when it is gone.
static bool
remove_entry(int dir_fd, const std::string& name)
{
	if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT)
		return true;
	if (errno != EISDIR)
		return false;
	struct Open {
		DIR* dir;
		std::string name; // in the directory below it on the stack
	};
	std::vector<Open> stack;
	// Only a directory of the user's, which vek may have made.
	const auto enter = [&](int parent, const std::string& entry) {
		const int fd = openat(parent, entry.c_str(),
		                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		struct stat st {};
		const bool owned = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid();
		if (fd >= 0 && !owned)
			errno = EPERM;
		DIR* d = owned && stack.size() < MaxRemoveDepth ? fdopendir(fd) : nullptr;
		if (!d && fd >= 0)
			close(fd);
		if (d)
			stack.push_back({d, entry});
		return d != nullptr;
	};
	bool removed = enter(dir_fd, name);
	while (!stack.empty()) {
		const int fd = dirfd(stack.back().dir);
		if (const struct dirent* entry = readdir(stack.back().dir)) {
			const std::string child = entry->d_name;
			if (child == "." || child == "..")
				continue;
			if (unlinkat(fd, child.c_str(), 0) != 0 &&
			    !(errno == EISDIR && enter(fd, child)))
				removed = false;
			continue;
		}
		const Open done = stack.back();
		stack.pop_back();
		const int parent = stack.empty() ? dir_fd : dirfd(stack.back().dir);
		if (unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0)
			removed = false;
		closedir(done.dir);
	}
	return removed;
}

static unsigned
generation_of(const std::string& main_name)
{
	return static_cast<unsigned>(std::strtoul(main_name.c_str() + std::strlen("main."), nullptr, 10));
}

static std::string
busy(const std::string& dir)
{
	return dir + ": another vek index is writing this database; wait until it is done";
}

// Whether the directory holds nothing but what a new index may have left
// (a lock, a database begun), so that an index may be made in it; a
// directory of other files is no place to write one.
static bool
fit_for_new_index(int dir_fd)
{
	const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
	if (!d) {
		if (fd >= 0)
			close(fd);
		return false;
	}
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

IndexStore::IndexStore(const std::string& dir, const std::string& maildir) : dir_{dir}
{
	// Made for the user alone, then checked like one that was there: the
	// path may have been taken by the time it was made.
	struct stat st {};
	if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT &&
	    !vek_util_create_dir_maybe(dir.c_str(), 0700, TRUE))
		throw IndexError{dir + ": cannot make the database directory: " + g_strerror(errno)};
	std::string problem;
	dir_fd_ = open_database_dir(dir, problem);
	if (dir_fd_ < 0)
		throw IndexError{problem};
	try {
		if (!exists_in(dir_fd_, StubName)) {
			if (exists_in(dir_fd_, "iamglass"))
				throw IndexError{dir + ": not a database of this version of vek; remove it and index again"};
			if (!fit_for_new_index(dir_fd_))
				throw IndexError{dir + ": holds other files and no vek index; give an empty or new directory"};
		}
		take_lock();
		if (!exists_in(dir_fd_, StubName)) {
			void_state();
			// Nothing listed what a stopped first run began: start again.
			names_ = {};
			remove_unlisted();
			names_ = {"main.0"};
			main_ = open_writable(names_[0], Xapian::DB_CREATE);
			// Readers see the database as soon as the stub lists it: it says
			// whose it is by then.
			main_.set_metadata(std::string{SchemaKey}, std::string{SchemaVersion});
			if (!maildir.empty())
				main_.set_metadata(std::string{MaildirKey}, maildir);
			main_.commit();
			write_stub(names_);
			return;
		}
		if (fstatat(dir_fd_, StubName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		    !S_ISREG(st.st_mode))
			throw IndexError{path_in(dir, StubName) +
			                 ": not a file that vek made; remove it"};
		names_ = stub_databases(path_in(dir, StubName));
		if (names_.empty() || names_[0].rfind("main.", 0) != 0 ||
		    !std::all_of(names_.begin(), names_.end(), is_ours))
			throw IndexError{dir + ": not a database of this version of vek; remove it and index again"};
		generation_ = generation_of(names_[0]);
		remove_unlisted();
		if (!state_vouches())
			check_main();
		main_ = open_writable(names_[0], Xapian::DB_OPEN);
		if (names_.size() > 1)
			merge();
	} catch (...) {
		if (lock_fd_ >= 0)
			close(lock_fd_);
		close(dir_fd_);
		throw;
	}
}

// Whether the state that the last complete run left still holds for the
// database as it is.
bool
IndexStore::state_vouches() const
{
	IndexState state;
	return read_index_state(dir_, state) && !state.database.empty() &&
	       state.database == database_stamp(dir_);
}

// Reads every posting list, and every document's data, terms and values:
// what runs and searches read but positions, which a damaged block in
// makes a phrase search fail alone. Throws Xapian::Error. Xapian's own
// check reads no more, and frees memory with the wrong size, which the
// sanitized tests take for a fault.
static void
read_through(const Xapian::Database& db)
{
	for (auto term = db.allterms_begin(); term != db.allterms_end(); ++term)
		for (auto post = db.postlist_begin(*term); post != db.postlist_end(*term); ++post)
			post.get_wdf();
	for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
		const Xapian::Document doc = db.get_document(*id);
		doc.get_data();
		for (auto term = doc.termlist_begin(); term != doc.termlist_end(); ++term)
			term.get_wdf();
		for (auto value = doc.values_begin(); value != doc.values_end(); ++value)
			*value;
	}
	for (auto key = db.metadata_keys_begin(); key != db.metadata_keys_end(); ++key)
		db.get_metadata(*key);
}

// A database that changed since a complete run last vouched for it (a
// stopped run, or damage) is read through before it is trusted: a run
// that finds nothing to do would otherwise vouch for it as it is. Some
// 0.9 s for 20,000 messages.
void
IndexStore::check_main() const
{
	const std::string path = path_in(dir_, names_[0]);
	try {
		read_through(Xapian::Database{path});
	} catch (const Xapian::DatabaseOpeningError&) {
		throw; // not damage: the caller says what it is
	} catch (const Xapian::Error& e) {
		throw IndexError{path + ": the database is damaged (" + e.get_msg() + "); remove " +
		                 dir_ + " and index again"};
	}
}

void
IndexStore::take_lock()
{
	lock_fd_ = openat(dir_fd_, LockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (lock_fd_ < 0)
		throw IndexError{path_in(dir_, LockName) + ": " + std::strerror(errno)};
	if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
		throw IndexError{errno == EWOULDBLOCK ? busy(dir_)
		                                      : dir_ + ": cannot lock the database: " +
		                                                std::strerror(errno)};
}

// Xapian opens by path: the database there must be a directory of the
// user's, not a link to one elsewhere.
Xapian::WritableDatabase
IndexStore::open_writable(const std::string& name, int flags)
{
	struct stat st {};
	if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()))
		throw IndexError{path_in(dir_, name) + ": not a database that vek made; remove it"};
	try {
		return Xapian::WritableDatabase{path_in(dir_, name), flags};
	} catch (const Xapian::DatabaseLockError&) {
		throw IndexError{busy(dir_)};
	}
}

void
IndexStore::remove_database(const std::string& name)
{
	if (!remove_entry(dir_fd_, name))
		throw IndexError{path_in(dir_, name) +
		                 ": cannot remove it: " + std::strerror(errno)};
}

IndexStore::~IndexStore()
{
	main_.close();
	close(lock_fd_);
	close(dir_fd_);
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
	const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr) {
		while (const struct dirent* entry = readdir(d)) {
			const std::string name = entry->d_name;
			if (is_ours(name) && std::find(names_.begin(), names_.end(), name) == names_.end())
				unlisted.push_back(name);
		}
		closedir(d);
	} else if (fd >= 0) {
		close(fd);
	}
	for (const auto& name : unlisted)
		remove_database(name);
}

std::vector<std::string>
IndexStore::add_parts(size_t count)
{
	void_state();
	std::vector<std::string> names = names_, paths;
	for (size_t i = 0; i < count; ++i) {
		const std::string name = "part." + std::to_string(generation_) + "." + std::to_string(i);
		const std::string path = path_in(dir_, name);
		remove_database(name);
		// Readers take a part for an index of its own while it is listed:
		// it says what main says of itself.
		Xapian::WritableDatabase part = open_writable(name, Xapian::DB_CREATE);
		for (auto key : {SchemaKey, MaildirKey, StemKey})
			part.set_metadata(std::string{key}, main_.get_metadata(std::string{key}));
		part.close();
		names.push_back(name);
		paths.push_back(path);
	}
	write_stub(names);
	return paths;
}

void
IndexStore::start_anew(const std::vector<std::pair<std::string, std::string>>& metadata)
{
	void_state();
	const std::string name = "main." + std::to_string(generation_ + 1);
	remove_database(name);
	{
		Xapian::WritableDatabase fresh = open_writable(name, Xapian::DB_CREATE);
		for (const auto& [key, value] : metadata)
			fresh.set_metadata(key, value);
		fresh.commit();
	}
	main_.close();
	const std::vector<std::string> old = names_;
	write_stub({name});
	++generation_;
	for (const auto& gone : old)
		remove_database(gone);
	main_ = open_writable(name, Xapian::DB_OPEN);
}

// Tells watch of the step that begins with each table after the first.
class WatchedCompactor : public Xapian::Compactor {
public:
	explicit WatchedCompactor(const std::function<void(IndexStore::MergeStep)>& watch)
		: watch_{watch}
	{
	}
	void set_status(const std::string& table, const std::string& status) override
	{
		if (!status.empty() || !watch_)
			return;
		if (!first_.empty() && table != first_)
			watch_(IndexStore::MergeStep::Compacting);
		if (first_.empty())
			first_ = table;
	}

private:
	const std::function<void(IndexStore::MergeStep)>& watch_;
	std::string first_;
};

void
IndexStore::merge(const std::function<void(MergeStep)>& watch)
{
	const auto step = [&](MergeStep at) {
		if (watch)
			watch(at);
	};
	void_state();
	main_.commit();
	const std::string name = "main." + std::to_string(generation_ + 1);
	const std::string path = path_in(dir_, name);
	remove_database(name);
	try {
		Xapian::Database all{path_in(dir_, StubName)};
		WatchedCompactor compactor{watch};
		// Main alone keeps its document ids, as an index that changes in
		// place keeps them.
		all.compact(path, names_.size() == 1 ? Xapian::DBCOMPACT_NO_RENUMBER : 0, 0,
		            compactor);
		const uint64_t held = held_by(all);
		Xapian::WritableDatabase merged = open_writable(name, Xapian::DB_OPEN);
		merged.set_metadata(std::string{MergedKey},
		                    std::to_string(bytes_of(name)) + " " + std::to_string(held));
		merged.set_metadata(std::string{ReplacedKey}, "");
		merged.commit();
	} catch (...) {
		// What a full disk let it write goes, not to take room from the
		// next try; the old databases are listed as they were.
		remove_entry(dir_fd_, name);
		throw;
	}
	step(MergeStep::Written);
	main_.close();
	const std::vector<std::string> old = names_;
	write_stub({name});
	++generation_;
	step(MergeStep::Listed);
	for (const auto& gone : old) {
		remove_database(gone);
		step(MergeStep::Removed);
	}
	main_ = open_writable(name, Xapian::DB_OPEN);
}

// The size of the files of the database name, not through a link; 0 for
// one that cannot be read.
uint64_t
IndexStore::bytes_of(const std::string& name) const
{
	const int fd = openat(dir_fd_, name.c_str(),
	                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
	if (!d) {
		if (fd >= 0)
			close(fd);
		return 0;
	}
	uint64_t bytes = 0;
	while (const struct dirent* entry = readdir(d)) {
		struct stat st {};
		if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(st.st_mode))
			bytes += static_cast<uint64_t>(st.st_size);
	}
	closedir(d);
	return bytes;
}

bool
IndexStore::room_to_merge() const
{
	struct statvfs fs {};
	if (fstatvfs(dir_fd_, &fs) != 0)
		return false;
	uint64_t needed = 0;
	for (const auto& name : names_)
		needed += bytes_of(name);
	return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize > needed;
}

bool
IndexStore::wasteful() const
{
	if (names_.size() != 1)
		return false;
	const double bytes = static_cast<double>(bytes_of(names_[0]));
	// Without a merge to go by (an index made by small runs, or by an
	// earlier vek), one larger than MinWaste is merged, which notes it.
	unsigned long long merged_bytes = 0, merged_held = 0;
	const std::string merged = main_.get_metadata(std::string{MergedKey});
	double expected = 0;
	if (std::sscanf(merged.c_str(), "%llu %llu", &merged_bytes, &merged_held) == 2 &&
	    merged_held > 0) {
		if (replaced_in(main_) * ReplacedOneIn < main_.get_doccount())
			return false;
		expected = static_cast<double>(merged_bytes) * static_cast<double>(held_by(main_)) /
		           static_cast<double>(merged_held);
	}
	return bytes > expected * MaxGrowth && bytes > expected + static_cast<double>(MinWaste);
}
