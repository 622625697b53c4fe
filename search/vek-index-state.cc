// The state file is a few lines of "KEY VALUE" in a fixed order, then the
// directory stamps as the database holds them, then a last line "end", so
// that a file cut short is known as such. It is written whole or not at
// all, and only by a run that holds the writers' lock.
#include "vek-index-state.hh"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "vek-schema.hh"

using namespace Vek::Search;

// The first line of a state file: a state of another format is no state.
static constexpr std::string_view StateFormat = "vek index state 1";

// The section of the directory stamps, and the last line.
static constexpr std::string_view DirsLine = "dirs";
static constexpr std::string_view EndLine = "end";

// Nothing here names a file of the database itself: the stamp and the
// writer's lock are read from whatever files the backend keeps, so that
// another Xapian (another backend, other names) voids a state at worst,
// and never makes a stale one look current.

// A state file or stub larger than this is not one: each folder takes two
// lines of some sixty bytes, so this allows for some hundred thousand
// folders.
static constexpr off_t MaxStateBytes = 64 * 1024 * 1024;

static std::string
path_in(const std::string& dir, const std::string& name)
{
	return dir + "/" + name;
}

// The whole file at path, or false.
static bool
read_small_file(const std::string& path, std::string& text)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st {};
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxStateBytes;
	if (ok) {
		text.resize(static_cast<size_t>(st.st_size));
		size_t got = 0;
		while (got < text.size()) {
			const ssize_t n = read(fd, &text[got], text.size() - got);
			if (n <= 0)
				break;
			got += static_cast<size_t>(n);
		}
		ok = got == text.size();
	}
	close(fd);
	return ok;
}

std::vector<std::string>
Vek::Search::stub_databases(const std::string& path)
{
	std::vector<std::string> names;
	std::string text;
	if (!read_small_file(path, text))
		return names;
	for (size_t pos = 0; pos < text.size();) {
		auto end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		const std::string_view line = std::string_view{text}.substr(pos, end - pos);
		pos = end + 1;
		const auto blank = line.find(' ');
		if (blank != std::string_view::npos && blank + 1 < line.size())
			names.emplace_back(line.substr(blank + 1));
	}
	return names;
}

// "INODE:SECONDS.NANOSECONDS:SIZE" of the file at path, "" when missing.
// An empty file holds nothing of the index: "0" (a writer's lock file is
// made anew by each writer, with no change to the index).
static std::string
file_stamp(const std::string& path)
{
	struct stat st {};
	if (stat(path.c_str(), &st) != 0)
		return {};
	if (st.st_size == 0 && S_ISREG(st.st_mode))
		return "0";
	char buf[96];
	std::snprintf(buf, sizeof buf, "%" PRIu64 ":%" PRId64 ".%09ld:%" PRIu64,
	              static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_mtim.tv_sec),
	              st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size));
	return buf;
}

// The main database of dir when the stub lists it alone, else "".
static std::string
sole_main(const std::string& dir)
{
	const auto names = stub_databases(path_in(dir, StubName));
	if (names.size() != 1 || names[0].rfind("main.", 0) != 0 ||
	    names[0].find('/') != std::string::npos)
		return {};
	return names[0];
}

// The names of the files of the database at path, sorted; empty when it
// cannot be read.
static std::vector<std::string>
database_files(const std::string& path)
{
	std::vector<std::string> names;
	DIR* d = opendir(path.c_str());
	if (!d)
		return names;
	while (const struct dirent* entry = readdir(d)) {
		const std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

// The stamps of the files of the database at path, by name: a commit
// rewrites at least one of them (the backend's version file), and any
// other write to it, a damage included, changes one of them too. "" when
// there are none or one is missing.
static std::string
database_files_stamp(const std::string& path)
{
	const std::vector<std::string> names = database_files(path);
	if (names.empty())
		return {};
	std::string text;
	for (const auto& name : names) {
		const std::string stamp = file_stamp(path_in(path, name));
		if (stamp.empty())
			return {};
		text += " " + name + "=" + stamp;
	}
	return text;
}

std::string
Vek::Search::database_stamp(const std::string& dir)
{
	const std::string main = sole_main(dir);
	if (main.empty())
		return {};
	const std::string stub = file_stamp(path_in(dir, StubName));
	const std::string files = database_files_stamp(path_in(dir, main));
	if (stub.empty() || files.empty())
		return {};
	return std::string{StubName} + " " + stub + " " + main + files;
}

// Whether a process holds a lock on the file at path that a writer's lock
// would conflict with; true when that cannot be asked.
static bool
file_locked(const std::string& path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return errno != ENOENT;
	struct flock lock {};
	lock.l_type = F_WRLCK;
	lock.l_whence = SEEK_SET;
	const bool asked = fcntl(fd, F_OFD_GETLK, &lock) == 0;
	close(fd);
	return !asked || lock.l_type != F_UNLCK;
}

bool
Vek::Search::database_busy(const std::string& dir)
{
	const std::string main = sole_main(dir);
	if (main.empty() || access(path_in(dir, main).c_str(), R_OK | W_OK | X_OK) != 0)
		return true;
	// A Xapian writer locks a file of its database (fcntl) for as long as
	// it is open; which file is the backend's business.
	const std::string path = path_in(dir, main);
	const std::vector<std::string> names = database_files(path);
	return names.empty() ||
	       std::any_of(names.begin(), names.end(), [&](const std::string& name) {
		       return file_locked(path_in(path, name));
	       });
}

bool
Vek::Search::write_file_atomically(const std::string& path, const std::string& text)
{
	const std::string tmp = path + ".new";
	// A new file, never what a link left in its place points to.
	if (unlink(tmp.c_str()) != 0 && errno != ENOENT)
		return false;
	const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	                    0600);
	bool written = fd >= 0 && write(fd, text.data(), text.size()) ==
	                              static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
	int err = errno;
	if (fd >= 0)
		close(fd);
	if (written && rename(tmp.c_str(), path.c_str()) != 0) {
		written = false;
		err = errno;
	}
	if (!written) {
		if (fd >= 0)
			unlink(tmp.c_str());
		errno = err;
		return false;
	}
	const auto slash = path.rfind('/');
	const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
	if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
		fsync(d);
		close(d);
	}
	return true;
}

// The text of a state file; "" for a state that it cannot hold.
static std::string
state_text(const IndexState& state)
{
	if (state.maildir.find('\n') != std::string::npos || state.database.empty())
		return {};
	std::string text{StateFormat};
	text.append("\nschema ").append(SchemaVersion);
	text.append("\nmaildir ").append(state.maildir);
	text.append("\nfiles ").append(std::to_string(state.files));
	text.append("\ndatabase ").append(state.database);
	text.append("\n").append(DirsLine).append("\n");
	text.append(encode_dir_stamps(state.dirs));
	text.append(EndLine).append("\n");
	return text;
}

bool
Vek::Search::write_index_state(const std::string& dir, const IndexState& state)
{
	const std::string text = state_text(state);
	if (text.empty()) {
		errno = EINVAL;
		return false;
	}
	return write_file_atomically(path_in(dir, StateName), text);
}

namespace {
// Takes the lines of a text one by one.
class Lines {
public:
	explicit Lines(std::string_view text) : text_{text} {}

	// The next line without its newline; false at the end or when the
	// text ends without one.
	bool next(std::string_view& line)
	{
		const auto nl = text_.find('\n', pos_);
		if (nl == std::string_view::npos)
			return false;
		line = text_.substr(pos_, nl - pos_);
		pos_ = nl + 1;
		return true;
	}
	// The value of the next line, which must be "KEY VALUE".
	bool value(std::string_view key, std::string_view& value)
	{
		std::string_view line;
		if (!next(line) || line.size() <= key.size() || line.substr(0, key.size()) != key ||
		    line[key.size()] != ' ')
			return false;
		value = line.substr(key.size() + 1);
		return true;
	}
	std::string_view rest() const { return text_.substr(pos_); }

private:
	std::string_view text_;
	size_t pos_{};
};
} // namespace

static bool
parse_count(std::string_view text, size_t& count)
{
	const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), count);
	return err == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool
Vek::Search::read_index_state(const std::string& dir, IndexState& state)
{
	std::string text;
	if (!read_small_file(path_in(dir, StateName), text))
		return false;
	const std::string end = "\n" + std::string{EndLine} + "\n";
	if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
		return false;
	Lines lines{std::string_view{text}.substr(0, text.size() - end.size() + 1)};
	std::string_view format, schema, maildir, files, database, dirs;
	if (!lines.next(format) || format != StateFormat || !lines.value("schema", schema) ||
	    schema != SchemaVersion || !lines.value("maildir", maildir) ||
	    !lines.value("files", files) || !lines.value("database", database) ||
	    !lines.next(dirs) || dirs != DirsLine)
		return false;
	IndexState read;
	if (!parse_count(files, read.files) || maildir.empty() || database.empty())
		return false;
	read.maildir = maildir;
	read.database = database;
	// Every line must make sense: a stamp left out would make its
	// directory look new, and a new directory that is empty changes
	// nothing, which would hide the files that the index holds from it.
	const std::string_view stamps = lines.rest();
	read.dirs = decode_dir_stamps(stamps);
	if (read.dirs.size() != static_cast<size_t>(std::count(stamps.begin(), stamps.end(), '\n')))
		return false;
	state = std::move(read);
	return true;
}

bool
Vek::Search::remove_index_state(const std::string& dir)
{
	return unlink(path_in(dir, StateName).c_str()) == 0 || errno == ENOENT;
}

bool
Vek::Search::index_state_holds(const std::string& dir, const IndexState& state)
{
	std::string text;
	return read_small_file(path_in(dir, StateName), text) && text == state_text(state) &&
	       !text.empty();
}
