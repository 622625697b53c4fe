// The messages of the options are worded as GLib's option parser words
// them, which the module used before: scripts that read them see no change.
#include "vek-index-request.hh"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "vek-db-dir.hh"
#include "vek-paths.hh"

using namespace Vek::Search;
using namespace VekTool;

namespace {

enum class Kind { Flag, Path, Number, Text };

struct OptionName {
	char short_name; // 0 for none
	const char* long_name;
	Kind kind;
};

constexpr OptionName Options[] = {
	{'m', "--maildir", Kind::Path}, {'d', "--db", Kind::Path},    {'q', "--quiet", Kind::Flag},
	{'j', "--jobs", Kind::Number},  {0, "--batch", Kind::Number}, {'h', "--help", Kind::Flag},
	{0, "--version", Kind::Flag},   {0, "--watch", Kind::Flag},   {0, "--hooks", Kind::Flag},
	{0, "--stem", Kind::Text},      {0, "--rebuild", Kind::Flag}, {0, "--compact", Kind::Flag},
};

// The value of option in request, stored from text.
std::string
take(const OptionName& option, std::string_view typed, const char* value, IndexRequest& request)
{
	const std::string_view name = option.long_name;
	if (option.kind == Kind::Flag) {
		bool& flag = name == "--quiet"     ? request.quiet
		             : name == "--help"    ? request.help
		             : name == "--watch"   ? request.watch
		             : name == "--hooks"   ? request.hooks
		             : name == "--rebuild" ? request.rebuild
		             : name == "--compact" ? request.compact
		                                   : request.version;
		flag = true;
		return {};
	}
	if (option.kind == Kind::Text) {
		request.stem = value;
		return {};
	}
	if (option.kind == Kind::Path) {
		(name == "--maildir" ? request.maildir : request.db) = value;
		return {};
	}
	// As strtol reads it, base prefixes included.
	char* end = nullptr;
	errno = 0;
	const long number = std::strtol(value, &end, 0);
	const std::string quoted = std::string{"\u201c"} + value + "\u201d";
	if (!*value || *end)
		return "Cannot parse integer value " + quoted + " for " + std::string{typed};
	if (errno == ERANGE || number > INT_MAX || number < INT_MIN)
		return "Integer value " + quoted + " for " + std::string{typed} + " out of range";
	(name == "--jobs" ? request.jobs : request.batch) = static_cast<int>(number);
	return {};
}

const OptionName*
long_option(std::string_view name)
{
	for (const auto& option : Options)
		if (name == option.long_name)
			return &option;
	return nullptr;
}

const OptionName*
short_option(char c)
{
	for (const auto& option : Options)
		if (option.short_name && c == option.short_name)
			return &option;
	return nullptr;
}

// A directory that can be read, a symbolic link to one included.
bool
readable_dir(const std::string& path)
{
	struct stat st {};
	return access(path.c_str(), R_OK) == 0 && stat(path.c_str(), &st) == 0 &&
	       S_ISDIR(st.st_mode);
}

// path resolved by realpath, "" when it cannot be.
std::string
real_path(const std::string& path)
{
	char* real = realpath(path.c_str(), nullptr);
	const std::string resolved = real ? real : "";
	std::free(real);
	return resolved;
}

} // namespace

// As the support library's vek_canonicalize_filename, which needs GLib;
// the tests hold one to the other.
std::string
VekTool::absolute_path(const std::string& path)
{
	std::string whole = path;
	if (path.empty() || path[0] != '/') {
		char* cwd = getcwd(nullptr, 0);
		whole = std::string{cwd ? cwd : "/"} + "/" + path;
		std::free(cwd);
	}
	std::string out;
	for (size_t pos = 0; pos < whole.size();) {
		size_t end = whole.find('/', pos);
		if (end == std::string::npos)
			end = whole.size();
		const std::string_view part = std::string_view{whole}.substr(pos, end - pos);
		pos = end + 1;
		if (part.empty() || part == ".")
			continue;
		if (part == "..") {
			out.resize(out.empty() ? 0 : out.rfind('/'));
			continue;
		}
		out.append("/").append(part);
	}
	// POSIX leaves two leading slashes to the system, and more to mean one.
	const bool two = whole.size() >= 2 && whole[0] == '/' && whole[1] == '/' &&
	                 (whole.size() == 2 || whole[2] != '/');
	return out.empty() ? (two ? "//" : "/") : two ? "/" + out : out;
}

namespace {

// The path that the user typed for option, or why not.
bool
expand_given(const char* given, ExpandPath expand, std::string& path, IndexPlaces& places)
{
	switch (expand(given, path)) {
	case Expanded::Yes: return true;
	case Expanded::Unusable:
		places.problem = std::string{given} + ": not a usable path";
		return false;
	case Expanded::Unknown: places.unknown = true; return false;
	}
	return false;
}

bool
find_maildir(const IndexRequest& request, ExpandPath expand, IndexPlaces& places)
{
	std::string dir, named;
	if (request.maildir) {
		if (!expand_given(request.maildir, expand, dir, places))
			return false;
		named = dir;
	} else if (const char* env = std::getenv("MAILDIR"); env && *env) {
		dir = env;
		named = dir + " (from $MAILDIR)";
	} else if (request.configured_maildir) {
		dir = request.configured_maildir;
		named = dir + " (database.maildir of the configuration)";
	} else {
		const std::string home = home_dir();
		dir = home + "/Maildir";
		named = dir;
		if (home.empty() || !readable_dir(dir)) {
			places.problem =
				"no Maildir: give --maildir, set MAILDIR, or make ~/Maildir";
			return false;
		}
	}
	places.maildir = real_path(dir);
	if (places.maildir.empty() || !readable_dir(places.maildir)) {
		places.problem = named + ": not a readable directory";
		return false;
	}
	return true;
}

bool
find_database(const IndexRequest& request, ExpandPath expand, IndexPlaces& places)
{
	std::string db;
	if (request.db) {
		if (!expand_given(request.db, expand, db, places))
			return false;
		db = absolute_path(db);
	} else if (request.configured_db) {
		db = absolute_path(request.configured_db);
	} else {
		db = default_database_dir();
		if (db.empty()) {
			places.problem = "no database: give --db, or set HOME or XDG_CACHE_HOME";
			return false;
		}
	}
	// Through links too: the Maildir seen by another name is written all
	// the same.
	if (is_within(resolved_path(db), places.maildir)) {
		places.problem =
			db + ": the database cannot be inside the Maildir, which is never written";
		return false;
	}
	places.problem = database_dir_problem(db, request.db != nullptr ||
	                                                  request.configured_db != nullptr);
	if (!places.problem.empty())
		return false;
	// A link that may be taken is taken for what it points to; the store
	// opens no link.
	struct stat st {};
	if (lstat(db.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
		const std::string real = real_path(db);
		if (!real.empty())
			db = real;
	}
	places.db = db;
	return true;
}

} // namespace

std::string
VekTool::read_index_request(int argc, char* argv[], IndexRequest& got)
{
	IndexRequest request;
	bool options_ended = false;
	// Said once the options made sense: a bad option is the first thing
	// to mend, and --help answers whatever else is there.
	const char* unexpected = nullptr;
	for (int i = 1; i < argc; ++i) {
		const std::string_view arg = argv[i];
		if (options_ended || arg.size() < 2 || arg[0] != '-') {
			if (!unexpected)
				unexpected = argv[i];
			continue;
		}
		if (arg == "--") {
			options_ended = true;
			continue;
		}
		if (arg[1] == '-') {
			const auto eq = arg.find('=');
			const OptionName* option = long_option(arg.substr(0, eq));
			if (!option || (eq != std::string_view::npos && option->kind == Kind::Flag))
				return "Unknown option " + std::string{arg};
			const char* value = nullptr;
			if (eq != std::string_view::npos)
				value = argv[i] + eq + 1;
			else if (option->kind != Kind::Flag && i + 1 < argc)
				value = argv[++i];
			else if (option->kind != Kind::Flag)
				return "Missing argument for " + std::string{arg};
			if (std::string problem = take(*option, option->long_name, value, request);
			    !problem.empty())
				return problem;
			continue;
		}
		// A group of short options; those that take a value take the next
		// arguments, in order.
		for (size_t c = 1; c < arg.size(); ++c)
			if (!short_option(arg[c]))
				return "Unknown option " + std::string{arg};
		for (size_t c = 1; c < arg.size(); ++c) {
			const OptionName& option = *short_option(arg[c]);
			const std::string typed = std::string{"-"} + arg[c];
			const char* value = nullptr;
			if (option.kind != Kind::Flag) {
				if (i + 1 >= argc)
					return "Missing argument for " + typed;
				value = argv[++i];
			}
			if (std::string problem = take(option, typed, value, request);
			    !problem.empty())
				return problem;
		}
	}
	got = request;
	if (request.help || request.version)
		return {};
	if (unexpected)
		return "unexpected argument '" + std::string{unexpected} + "'";
	if (request.jobs < 0 || request.batch < 0)
		return "--jobs and --batch take a positive number, or 0 for the default";
	return {};
}

bool
VekTool::plain_path(const std::string& path)
{
	if (path.empty() || path.size() >= PATH_MAX || path[0] == '-')
		return false;
	for (const char c : path)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		      std::string_view{"/._-+,@"}.find(c) != std::string_view::npos))
			return false;
	return true;
}

VekTool::IndexPlaces
VekTool::find_index_places(const IndexRequest& request, ExpandPath expand)
{
	IndexPlaces places;
	if (find_maildir(request, expand, places))
		find_database(request, expand, places);
	return places;
}
