// GKeyFile reads and writes the file, comments kept; it names no line in
// its errors, so the first line that it refuses is found by reading ever
// shorter beginnings of the file, and the lines of the keys by a scan of
// the file once GKeyFile has taken it (its lines are then well formed).
#include "vek-config.hh"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <glib.h>
#include <xapian.h>

#include "vek-paths.hh"
#include "vek-words.hh"

using namespace Vek::Search;

namespace {

constexpr const char* ConfigFileName = "config";
// A configuration file is a person's; group and others may read it.
constexpr mode_t ConfigFileMode = 0644;
// Given only to the directories that write() has to make; one that exists keeps its mode.
constexpr mode_t ConfigDirMode = 0700;

std::string
home_dir()
{
	return g_get_home_dir();
}

// {SECTION, KEY} of "SECTION.KEY"; throws for a name that is no such pair.
std::pair<std::string, std::string>
split_name(const std::string& name)
{
	const auto dot = name.find('.');
	if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
		throw ConfigError{"'" + name + "' is no key name: keys are named SECTION.KEY"};
	return {name.substr(0, dot), name.substr(dot + 1)};
}

// Why value cannot be the value of key, or "".
std::string
value_problem(const ConfigKey& key, const std::string& value)
{
	// The message names the key but not the file: check_values() puts the FILE:LINE before it,
	// while set() throws it as it is. Text, Path and List values pass unchecked.
	if (key.kind == ConfigKind::Bool && value != "true" && value != "false")
		return std::string{key.name} + " is true or false, not '" + value + "'";
	if (key.kind == ConfigKind::Stem && !is_stem_language(value))
		return std::string{key.name} + " is none or one of " +
		       Xapian::Stem::get_available_languages() + ", not '" + value + "'";
	return {};
}

std::vector<std::string>
split_lines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	// A final newline ends the last line and starts no new one: "a\nb\n" and "a\nb" both give two
	// lines, and "" gives none. Blank lines in between are kept, so an index plus one is the line
	// number in the file.
	while (start < text.size()) {
		const auto end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return lines;
}

bool
loads(const std::vector<std::string>& lines, size_t count)
{
	std::string text;
	for (size_t i = 0; i != count; ++i)
		text += lines[i] + "\n";
	// Each try parses into a GKeyFile of its own, so nothing of an earlier try is left in it. Only
	// success or failure counts, hence no GError.
	g_autoptr(GKeyFile) file = g_key_file_new();
	return g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
}

// The number (from 1) of the first line that GKeyFile refuses, or 0. Each
// refusal is of one line, so a beginning of the file loads exactly when it
// ends before that line.
size_t
first_bad_line(const std::string& text)
{
	const auto lines = split_lines(text);
	// A text that loads here has no line to blame; read() then leaves the number out of its
	// message.
	if (loads(lines, lines.size()))
		return 0;
	size_t good = 0, bad = lines.size(); // loads(good) and !loads(bad)
	while (bad - good > 1) {
		const size_t mid = good + (bad - good) / 2;
		(loads(lines, mid) ? good : bad) = mid;
	}
	return bad;
}

std::string
trimmed(const std::string& text)
{
	const auto first = text.find_first_not_of(" \t");
	if (first == std::string::npos)
		return {};
	// Blanks inside the text stay: for "  a b " first is 2 and the last other character is at 4,
	// so 3 characters are taken, "a b".
	return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// SECTION.KEY of each key line, with its number, in a file GKeyFile took.
std::vector<std::pair<std::string, int>>
key_lines(const std::string& text)
{
	std::vector<std::pair<std::string, int>> keys;
	std::string group;
	int number = 0;
	for (const auto& raw : split_lines(text)) {
		// Counted before blank lines and comments are skipped, so that the numbers are those an
		// editor shows.
		++number;
		const std::string line = trimmed(raw);
		if (line.empty() || line[0] == '#')
			continue;
		if (line[0] == '[') {
			// The length leaves out both brackets: in "[query]" the last ']' is at 6, so 5
			// characters from 1 give "query".
			group = line.substr(1, line.rfind(']') - 1);
			continue;
		}
		const auto equals = line.find('=');
		// The blanks around the name go, as GKeyFile drops them too; otherwise "path = x" would be
		// listed under a name that at() never looks for.
		if (equals != std::string::npos)
			keys.emplace_back(group + "." + trimmed(line.substr(0, equals)), number);
	}
	return keys;
}

std::string
expanded_path(const std::string& value)
{
	if (value.empty())
		return {};
	if (value == "~")
		return home_dir();
	// substr(1) keeps the slash, so "~/Mail" becomes the home directory followed by "/Mail".
	// Another user's "~name/Mail" is not expanded and falls through to the relative case below.
	if (g_str_has_prefix(value.c_str(), "~/"))
		return home_dir() + value.substr(1);
	if (g_path_is_absolute(value.c_str()))
		return value;
	// Relative to the home directory rather than the working directory, so that the value means
	// the same wherever a command is run.
	g_autofree char* path = g_build_filename(home_dir().c_str(), value.c_str(), nullptr);
	return path;
}

} // namespace

// What read() checks and set() accepts both come from this table. The fallbacks are read by list()
// alone: a default for a key of another kind takes effect in its own accessor.
const std::vector<ConfigKey> Vek::Search::config_keys = {
	{"database.maildir", ConfigKind::Path, nullptr,
         "the Maildir (after --maildir and $MAILDIR; else ~/Maildir)"},
	{"database.path", ConfigKind::Path, nullptr,
         "the database (after --db; else $XDG_CACHE_HOME/vek)"},
	{"new.tags", ConfigKind::List, "inbox;unread", "the tags of new mail"},
	{"search.exclude_tags", ConfigKind::List, "deleted;spam",
         "tags whose messages searches leave out unless a query names one"},
	{"index.exclude_folders", ConfigKind::List, "",
         "globs of folders left out of the index (Trash;Junk;.*Spam)"},
	{"index.stem", ConfigKind::Stem, nullptr,
         "the stems' language of a new index (after --stem), or none"},
	{"maildir.synchronize_flags", ConfigKind::Bool, "true",
         "whether the Maildir flags and their tags follow each other"},
};

const ConfigKey*
Vek::Search::find_config_key(const std::string& name)
{
	// The pointer leads into config_keys itself, so the caller frees nothing.
	for (const auto& key : config_keys)
		if (name == key.name)
			return &key;
	return nullptr;
}

std::vector<std::string>
Vek::Search::config_list_items(const std::string& value)
{
	std::vector<std::string> items;
	// With -1 there is no limit on the pieces. " inbox; ;unread;" splits into four, and the blank
	// one and the empty last one are dropped, leaving inbox and unread.
	g_auto(GStrv) parts = g_strsplit(value.c_str(), ";", -1);
	for (char** part = parts; *part; ++part) {
		auto item = trimmed(*part);
		if (!item.empty())
			items.push_back(std::move(item));
	}
	return items;
}

bool
Vek::Search::is_stem_language(const std::string& language)
{
	if (language == NoStems)
		return true;
	try {
		// Built only to see whether Xapian throws for the name; the stemmer is discarded at once.
		// Other Xapian errors are not caught here.
		Xapian::Stem{language};
		return true;
	} catch (const Xapian::InvalidArgumentError&) {
		return false;
	}
}

std::string
Vek::Search::config_dir()
{
	const char* xdg = g_getenv("XDG_CONFIG_HOME");
	g_autofree char* dir = xdg && g_path_is_absolute(xdg)
	                               ? g_build_filename(xdg, "vek", nullptr)
	                               : g_build_filename(home_dir().c_str(), ".config", "vek",
	                                                  nullptr);
	return dir;
}

std::string
Vek::Search::config_path()
{
	g_autofree char* path = g_build_filename(config_dir().c_str(), ConfigFileName, nullptr);
	return path;
}

// The object owns file_ and frees it in the destructor, which is why copying is deleted.
Config::Config() : file_{g_key_file_new()} {}

Config::~Config()
{
	// Null after a move, which leaves the other object fit only to be destroyed or assigned to.
	if (file_)
		g_key_file_free(file_);
}

Config::Config(Config&& other) noexcept
	: file_{std::exchange(other.file_, nullptr)}, path_{std::move(other.path_)},
	  lines_{std::move(other.lines_)}
{
}

Config&
Config::operator=(Config&& other) noexcept
{
	// The old GKeyFile passes to other, whose destructor frees it.
	std::swap(file_, other.file_);
	path_.swap(other.path_);
	lines_.swap(other.lines_);
	return *this;
}

Config
Config::read(const std::string& path)
{
	Config config;
	config.path_ = path;
	gchar* data = nullptr;
	gsize size = 0;
	g_autoptr(GError) err = nullptr;
	if (!g_file_get_contents(path.c_str(), &data, &size, &err)) {
		// path_ is already set, so a configuration that has no file yet can be filled by set() and
		// created by write(). Other failures, such as a file that may not be read, are errors.
		if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT))
			return config;
		throw ConfigError{std::string{err->message}};
	}
	const std::string text{data, size};
	g_free(data);
	if (!g_key_file_load_from_data(config.file_, text.data(), text.size(),
	                               G_KEY_FILE_KEEP_COMMENTS, &err)) {
		// GLib's message gives no line, so the text is parsed again in parts, but only on this
		// failing path.
		const size_t line = first_bad_line(text);
		throw ConfigError{path + ":" + (line ? std::to_string(line) + ":" : "") + " " +
		                  err->message};
	}
	// Must come before check_values(), whose errors find their line through lines_.
	config.lines_ = key_lines(text);
	config.check_values();
	return config;
}

std::string
Config::at(const std::string& name) const
{
	for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
		if (it->first == name)
			return path_ + ":" + std::to_string(it->second) + ": ";
	return path_ + ": ";
}

// Every value is read once here, so that a bad one is met by every
// command alike, before it does anything.
void
Config::check_values() const
{
	(void)entries();
	// The entries() call above has met unreadable values under any key; this loop checks what the
	// known ones may hold. Keys that the file lacks are passed over, their defaults unchecked.
	for (const auto& key : config_keys) {
		const auto value = raw(key.name);
		if (!value)
			continue;
		const auto problem = value_problem(key, *value);
		if (!problem.empty())
			throw ConfigError{at(key.name) + problem};
	}
}

std::optional<std::string>
Config::raw(const std::string& name) const
{
	const auto [section, key] = split_name(name);
	g_autoptr(GError) err = nullptr;
	g_autofree char* value = g_key_file_get_string(file_, section.c_str(), key.c_str(), &err);
	// A missing section and a missing key both mean that the value is not set. g_error_matches is
	// false for a null err, so a successful read passes through.
	if (g_error_matches(err, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND) ||
	    g_error_matches(err, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND))
		return std::nullopt;
	// A bad escape or bytes that are no UTF-8; GLib may return a value too.
	if (err)
		throw ConfigError{at(name) + err->message};
	// With no error GLib has returned a string, so value is not null here.
	return std::string{value};
}

std::optional<std::string>
Config::value(const std::string& name) const
{
	return raw(name);
}

std::vector<std::pair<std::string, std::string>>
Config::entries() const
{
	std::vector<std::pair<std::string, std::string>> all;
	g_auto(GStrv) groups = g_key_file_get_groups(file_, nullptr);
	for (char** group = groups; *group; ++group) {
		g_auto(GStrv) keys = g_key_file_get_keys(file_, *group, nullptr, nullptr);
		for (char** key = keys; key && *key; ++key) {
			const std::string name = std::string{*group} + "." + *key;
			all.emplace_back(name, raw(name).value_or(""));
		}
	}
	return all;
}

std::vector<std::string>
Config::list(const char* name) const
{
	const auto value = raw(name);
	const ConfigKey* key = find_config_key(name);
	// The default stands in only for an absent key. "new.tags=" is present and empty, so it gives
	// no tags rather than inbox and unread. The fallback goes through the same splitting as a
	// value from the file.
	return config_list_items(value ? *value : key && key->fallback ? key->fallback : "");
}

std::string
Config::path_of(const char* name) const
{
	// An absent key and an empty value both come out as "", which database_or_default() takes as
	// not configured.
	return expanded_path(raw(name).value_or(""));
}

std::string
Config::maildir() const
{
	return path_of("database.maildir");
}

std::string
Config::database() const
{
	return path_of("database.path");
}

std::string
Config::database_or_default() const
{
	const std::string configured = database();
	return configured.empty() ? default_database_dir() : configured;
}

std::string
Vek::Search::configured_database_dir()
{
	return Config::read().database_or_default();
}

std::vector<std::string>
Config::new_tags() const
{
	return list("new.tags");
}

std::vector<std::string>
Config::exclude_tags() const
{
	return list("search.exclude_tags");
}

std::vector<std::string>
Config::exclude_folders() const
{
	return list("index.exclude_folders");
}

std::string
Config::stem() const
{
	return raw("index.stem").value_or("");
}

bool
Config::synchronize_flags() const
{
	// Repeats the fallback in config_keys, so the two have to be changed together. read() has
	// already refused anything but true and false.
	return raw("maildir.synchronize_flags").value_or("true") == "true";
}

std::optional<std::string>
Config::saved_query(const std::string& name) const
{
	// Without this, split_name would throw for "query.", where a search without a name is simply
	// not found.
	if (name.empty())
		return std::nullopt;
	return raw(std::string{QuerySection} + "." + name);
}

void
Config::set(const std::string& name, const std::vector<std::string>& values)
{
	// Changes only the GKeyFile in memory; nothing reaches the disk until write(). All checks come
	// before the first change, so a refused call leaves the configuration as it was.
	const auto [section, key] = split_name(name);
	const ConfigKey* known = find_config_key(name);
	if (!known && section != QuerySection) {
		std::string names;
		for (const auto& each : config_keys)
			names += std::string{each.name} + ", ";
		throw ConfigError{"no key " + name + ": the keys are " + names + "and " +
		                  QuerySection + ".NAME"};
	}
	// What GKeyFile would take for something else on reading back.
	if (key.find_first_of("=[]\n") != std::string::npos || trimmed(key) != key || key[0] == '#')
		throw ConfigError{"'" + name + "' cannot be a key name"};
	if (values.empty())
		throw ConfigError{"no value for " + name};
	// Only a known List key takes several values; a saved search has no entry in config_keys, so
	// its query must come as one string.
	if (values.size() > 1 && (!known || known->kind != ConfigKind::List))
		throw ConfigError{name + " takes one value"};
	if (known)
		for (const auto& value : values)
			if (const auto problem = value_problem(*known, value); !problem.empty())
				throw ConfigError{problem};
	if (values.size() == 1) {
		// A single value is stored with its semicolons unescaped, so "inbox;unread" given for
		// new.tags still reads back as two items.
		g_key_file_set_string(file_, section.c_str(), key.c_str(), values[0].c_str());
		return;
	}
	std::vector<const char*> items;
	for (const auto& value : values)
		items.push_back(value.c_str());
	g_key_file_set_string_list(file_, section.c_str(), key.c_str(), items.data(), items.size());
}

bool
Config::unset(const std::string& name)
{
	// Known names are not required here, unlike in set(), so a key that vek does not read can be
	// removed too. A name without a section still throws.
	const auto [section, key] = split_name(name);
	return g_key_file_remove_key(file_, section.c_str(), key.c_str(), nullptr);
}

void
Config::write() const
{
	// Through a link, to the file that it names: a configuration kept
	// elsewhere stays where it is kept.
	std::string target = path_;
	// The file is replaced by a rename, which would put a plain file in place of the link itself.
	if (g_file_test(path_.c_str(), G_FILE_TEST_IS_SYMLINK)) {
		g_autofree char* real = realpath(path_.c_str(), nullptr);
		if (real)
			target = real;
	}
	g_autofree char* dir = g_path_get_dirname(target.c_str());
	if (g_mkdir_with_parents(dir, ConfigDirMode) != 0)
		throw ConfigError{path_ + ": cannot make its directory: " + std::strerror(errno)};
	struct stat st {};
	// An existing file's permissions are passed on, so a 0600 configuration is not opened to
	// others by a rewrite. The mask drops the file type: 0100600 becomes 0600.
	const mode_t mode = stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : ConfigFileMode;
	gsize size = 0;
	g_autofree char* data = g_key_file_to_data(file_, &size, nullptr);
	g_autoptr(GError) err = nullptr;
	// CONSISTENT asks for the old or the new contents and never a mix; DURABLE also has the data
	// synced to disk.
	if (!g_file_set_contents_full(
		    target.c_str(), data, static_cast<gssize>(size),
		    static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
	                                               G_FILE_SET_CONTENTS_DURABLE),
		    static_cast<int>(mode), &err))
		throw ConfigError{std::string{err->message}};
}
