// Stub files are read here rather than by Xapian, so that each remote shard
// gets our timeouts and an error that names it.
#include "vek-database.hh"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "vek-schema.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;

using Kind = OpenError::Kind;

namespace {

// stat follows symbolic links, so a link to a stub file counts as a regular file. A path that
// cannot be looked up does not.
bool
is_regular_file(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool
exists(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// The result is a view into the caller's buffer and must not outlive it. A carriage return is
// taken off too, so stub files with CRLF line ends read the same.
std::string_view
trim(std::string_view text)
{
	while (!text.empty() && g_ascii_isspace(text.front()))
		text.remove_prefix(1);
	while (!text.empty() && g_ascii_isspace(text.back()))
		text.remove_suffix(1);
	return text;
}

// path as a stub file names it: relative to the stub's own directory.
std::string
path_from_stub(const std::string& stub, std::string_view path)
{
	const std::string text{path};
	if (g_path_is_absolute(text.c_str()))
		return text;
	g_autofree char* dir = g_path_get_dirname(stub.c_str());
	// With the stub /srv/all, the path shards/a becomes /srv/shards/a, whatever the current
	// directory is.
	g_autofree char* joined = g_build_filename(dir, text.c_str(), nullptr);
	return joined;
}

// A stub that no longer says what it said when it was read: a merge
// replaced it, and may have removed what it listed.
struct StubReplaced {};

bool
stub_still_says(const std::string& stub, const char* contents)
{
	g_autofree char* now = nullptr;
	return g_file_get_contents(stub.c_str(), &now, nullptr, nullptr) &&
	       std::strcmp(now, contents) == 0;
}

// The processes whose parent this one is.
std::vector<pid_t>
children()
{
	std::vector<pid_t> pids;
	DIR* proc = opendir("/proc");
	if (!proc)
		return pids;
	const pid_t self = getpid();
	while (const struct dirent* entry = readdir(proc)) {
		if (!g_ascii_isdigit(entry->d_name[0]))
			continue;
		g_autofree char* path = g_build_filename("/proc", entry->d_name, "stat", nullptr);
		g_autofree char* text = nullptr;
		if (!g_file_get_contents(path, &text, nullptr, nullptr))
			continue;
		// "PID (NAME) STATE PPID ...", where NAME may hold anything.
		const char* name_end = std::strrchr(text, ')');
		char state = 0;
		int parent = 0;
		if (name_end && std::sscanf(name_end + 1, " %c %d", &state, &parent) == 2 &&
		    parent == self)
			pids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
	}
	closedir(proc);
	return pids;
}

enum class Child {
	Running,
	Ended, // and not reaped yet
	Gone,  // reaped: its number may be another process's by now
};

Child
child_state(pid_t pid)
{
	siginfo_t info{};
	if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
		return Child::Gone;
	return info.si_pid == pid ? Child::Ended : Child::Running;
}

// Kills the child pid if it runs, without reaping it: Xapian reaps the
// program of a shard when the shard goes, and waits for it to end.
void
stop_program(pid_t pid)
{
	if (child_state(pid) == Child::Running)
		kill(pid, SIGKILL);
}

// Reaps the child pid, unless Xapian did.
void
reap_program(pid_t pid)
{
	waitpid(pid, nullptr, 0);
}

} // namespace

IndexReader::~IndexReader()
{
	close();
}

void
IndexReader::close()
{
	std::vector<int> programs;
	for (const auto& shard : shards_)
		if (shard.program >= 0)
			programs.push_back(shard.program);
	for (const int pid : programs)
		stop_program(pid);
	db_ = Xapian::Database{};
	shards_.clear();
	for (const int pid : programs)
		reap_program(pid);
}

OpenError
IndexReader::shard_failed(const Xapian::NetworkError& err) const
{
	std::vector<const Shard*> remote;
	for (const auto& shard : shards_)
		if (shard.remote)
			remote.push_back(&shard);
	const Shard* failed = remote.size() == 1 ? remote.front() : nullptr;
	for (const Shard* shard : remote)
		if (!failed && shard->program >= 0 && child_state(shard->program) == Child::Ended)
			failed = shard;
	// A shard that did not answer in time would take as long again.
	if (!failed && std::strcmp(err.get_type(), "NetworkTimeoutError") != 0)
		for (const Shard* shard : remote) {
			try {
				Xapian::Database alone = shard->db;
				alone.keep_alive();
			} catch (const Xapian::NetworkError&) {
				failed = shard;
				break;
			}
		}
	if (failed)
		return OpenError{Kind::Unreachable,
		                 format("the shard %s (listed in %s) failed during the search: %s",
		                        failed->name.c_str(), failed->stub.c_str(),
		                        err.get_msg().c_str())};
	std::string names;
	for (const Shard* shard : remote)
		names += (names.empty() ? "" : ", ") + shard->name + " (listed in " + shard->stub +
		         ")";
	return OpenError{Kind::Unreachable,
	                 format("one of the shards %s failed during the search: %s", names.c_str(),
	                        err.get_msg().c_str())};
}

IndexReader::IndexReader(const std::vector<std::string>& places, unsigned timeout_ms)
	: places_{places}, timeout_ms_{timeout_ms}
{
	if (places_.empty())
		throw OpenError{Kind::NoIndex, "no database given"};
	open();
}

void
IndexReader::open()
{
	bool damaged_before = false;
	for (int attempt = 0;; ++attempt) {
		close();
		try {
			for (const auto& place : places_)
				add_place(place, 0);
			return;
		} catch (const StubReplaced&) {
			if (attempt == MaxReopens)
				throw kept_changing();
		} catch (const Xapian::DatabaseModifiedError&) {
			// Reading what a shard says of itself met two commits.
			if (attempt == MaxReopens)
				throw kept_changing();
		} catch (const Xapian::DatabaseCorruptError&) {
			// Or a block reused under it, which reads as damage; damage
			// that is there the second time is.
			if (damaged_before || attempt == MaxReopens)
				throw;
			damaged_before = true;
		}
	}
}

// The shards and the revisions of the local ones: what a commit changes.
std::string
IndexReader::revisions() const
{
	std::string text;
	for (const auto& shard : shards_) {
		text += shard.name + " ";
		try {
			if (!shard.remote)
				text += std::to_string(shard.db.get_revision());
		} catch (const Xapian::InvalidOperationError&) {
			// A backend without revisions: no change is seen.
		}
		text += "\n";
	}
	return text;
}

OpenError
IndexReader::kept_changing() const
{
	std::string names;
	for (const auto& place : places_)
		names += (names.empty() ? "" : ", ") + place;
	return OpenError{Kind::Changing,
	                 format("the index at %s kept changing while it was read; search again",
	                        names.c_str())};
}

void
IndexReader::add_place(const std::string& place, int depth)
{
	if (!exists(place))
		throw OpenError{Kind::NoIndex, format("no index at %s", place.c_str())};
	if (is_regular_file(place)) {
		add_stub(place, depth);
		return;
	}
	// Xapian takes a directory with a stub named XAPIANDB for that stub.
	g_autofree char* inner_stub = g_build_filename(place.c_str(), "XAPIANDB", nullptr);
	if (is_regular_file(inner_stub)) {
		add_stub(inner_stub, depth, true);
		return;
	}
	Xapian::Database shard;
	try {
		shard = Xapian::Database{place};
	} catch (const Xapian::DatabaseNotFoundError&) {
		throw OpenError{Kind::NoIndex, format("no index at %s", place.c_str())};
	} catch (const Xapian::DatabaseOpeningError& err) {
		throw OpenError{Kind::NoIndex, format("no index at %s: %s", place.c_str(),
		                                      err.get_msg().c_str())};
	}
	add_shard({place, {}, {}, false, -1, shard});
}

// A stub file: one database a line, "auto PATH" (or the name of a backend
// and a path) or "remote HOST:PORT" / "remote :PROGRAM ARGS"; blank lines and
// lines that start with '#' are skipped.
void
IndexReader::add_stub(const std::string& stub, int depth, bool of_dir)
{
	// depth counts the stub files above this one; the stub of a database
	// directory is that database, one level down but no stub more.
	if (depth > (of_dir ? MaxStubDepth : MaxStubDepth - 1))
		throw OpenError{Kind::Invalid,
		                format("%s: stub files nest more than %d deep", stub.c_str(),
		                       MaxStubDepth)};
	g_autofree char* contents = nullptr;
	g_autoptr(GError) err = nullptr;
	if (!g_file_get_contents(stub.c_str(), &contents, nullptr, &err))
		throw OpenError{Kind::Invalid, format("cannot read %s: %s", stub.c_str(),
		                                      err->message)};

	std::string_view text{contents};
	const size_t shards_before = shards_.size();
	size_t line_number = 0;
	while (!text.empty()) {
		const auto end = text.find('\n');
		const auto line = trim(text.substr(0, end));
		text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
		++line_number;
		if (line.empty() || line.front() == '#')
			continue;
		const auto blank = line.find_first_of(" \t");
		const auto type = line.substr(0, blank);
		const auto rest = blank == std::string_view::npos ? std::string_view{}
		                                                  : trim(line.substr(blank));
		if (type == "auto" || type == "glass" || type == "chert" || type == "honey")
			add_listed(stub, contents, path_from_stub(stub, rest), depth + 1);
		else if (type == "remote")
			add_remote(std::string{rest}, stub);
		else
			throw OpenError{Kind::Invalid,
			                format("%s:%zu: unknown database type '%.*s'", stub.c_str(),
			                       line_number, static_cast<int>(type.size()),
			                       type.data())};
	}
	if (shards_.size() == shards_before)
		throw OpenError{Kind::Invalid, format("%s lists no database", stub.c_str())};
}

// A database that stub listed: one that is missing or half there while
// the stub says something else now was removed by a merge, and the whole
// index is read again. So is one opened while the stub changed: a merge
// removes the old files after it replaces the stub, and Xapian takes a
// missing table that it opens late (terms, spelling) for an empty one.
void
IndexReader::add_listed(const std::string& stub, const char* contents, const std::string& place,
                        int depth)
{
	try {
		add_place(place, depth);
		if (!stub_still_says(stub, contents))
			throw StubReplaced{};
	} catch (const OpenError& err) {
		if (err.kind == Kind::NoIndex && !stub_still_says(stub, contents))
			throw StubReplaced{};
		throw;
	} catch (const Xapian::DatabaseError&) {
		if (!stub_still_says(stub, contents))
			throw StubReplaced{};
		throw;
	}
}

void
IndexReader::add_remote(const std::string& target, const std::string& stub)
{
	const auto unreachable = [&](const Xapian::Error& err) {
		return OpenError{Kind::Unreachable,
		                 format("cannot reach the shard %s (listed in %s): %s",
		                        target.c_str(), stub.c_str(), err.get_msg().c_str())};
	};
	try {
		if (!target.empty() && target.front() == ':') {
			const auto blank = target.find(' ');
			const auto program = target.substr(
				1, blank == std::string::npos ? std::string::npos : blank - 1);
			const auto args = blank == std::string::npos ? ""
			                                             : target.substr(blank + 1);
			// Xapian starts the program and does not say which process it
			// is: the children that were not there before.
			const auto before = children();
			const auto started = [&] {
				std::vector<pid_t> pids;
				for (const pid_t pid : children())
					if (std::find(before.begin(), before.end(), pid) ==
					    before.end())
						pids.push_back(pid);
				return pids;
			};
			std::vector<pid_t> pids;
			try {
				Xapian::Database shard = Xapian::Remote::open(program, args,
				                                              timeout_ms_);
				pids = started();
				try {
					add_shard({target,
					           {},
					           stub,
					           true,
					           pids.empty() ? -1 : pids.front(),
					           shard});
				} catch (...) {
					// Before the shard goes, which waits for its program.
					for (const pid_t pid : pids)
						stop_program(pid);
					throw;
				}
			} catch (...) {
				if (pids.empty())
					pids = started();
				for (const pid_t pid : pids) {
					stop_program(pid);
					reap_program(pid);
				}
				throw;
			}
			return;
		}
		const auto colon = target.rfind(':');
		guint64 port = 0;
		if (colon == std::string::npos ||
		    !g_ascii_string_to_unsigned(target.c_str() + colon + 1, 10, 1, 65535, &port,
		                                nullptr))
			throw OpenError{Kind::Invalid,
			                format("%s: a remote shard is HOST:PORT, not '%s'",
			                       stub.c_str(), target.c_str())};
		const auto host = colon == 0 ? std::string{"localhost"} : target.substr(0, colon);
		add_shard({target,
		           {},
		           stub,
		           true,
		           -1,
		           Xapian::Remote::open(host, static_cast<unsigned>(port), timeout_ms_,
		                                RemoteConnectTimeoutMs)});
	} catch (const Xapian::NetworkError& err) {
		throw unreachable(err);
	}
}

void
IndexReader::add_shard(Shard shard)
{
	const std::string name = shard.stub.empty()
	                                 ? shard.name
	                                 : shard.name + " (listed in " + shard.stub + ")";
	const auto schema = shard.db.get_metadata(std::string{SchemaKey});
	if (schema.empty())
		throw OpenError{Kind::NotVek, format("%s holds no vek index", name.c_str())};
	if (schema != SchemaVersion)
		throw OpenError{Kind::NotVek,
		                format("%s was indexed by another version of vek (schema %s, "
		                       "this one reads %.*s); index it anew with "
		                       "'vek index --rebuild'",
		                       name.c_str(), schema.c_str(),
		                       static_cast<int>(SchemaVersion.size()),
		                       SchemaVersion.data())};
	shard.maildir = shard.db.get_metadata(std::string{MaildirKey});
	shard.stem = shard.db.get_metadata(std::string{StemKey});
	if (shard.stem.empty())
		shard.stem = DefaultStemLanguage;
	db_.add_database(shard.db);
	shards_.push_back(std::move(shard));
}
