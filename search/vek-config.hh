// The configuration file, in GLib's key file format: one reader that every
// command uses alike, and the writer of `vek config set`.
#ifndef VEK_CONFIG_HH__
#define VEK_CONFIG_HH__

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

typedef struct _GKeyFile GKeyFile;

namespace Vek::Search {

// A file that cannot be read or written, or a value that cannot be one:
// the message starts with "FILE:LINE: " where a line is to blame, else
// with "FILE: ".
struct ConfigError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// $XDG_CONFIG_HOME/vek, else ~/.config/vek; an XDG_CONFIG_HOME that is not
// absolute is ignored, as the XDG rules say.
std::string config_dir();
// config_dir()/config.
std::string config_path();

enum class ConfigKind { Text, Path, List, Bool, Stem };

// A key that vek reads, named SECTION.KEY.
struct ConfigKey {
	const char* name;
	ConfigKind kind;
	const char* fallback; // as the file would hold it; nullptr: none
	const char* about;    // what it is for, in `vek config --help`
};

// Every key vek reads but the saved searches (query.NAME).
extern const std::vector<ConfigKey> config_keys;
// The key of config_keys named name, or nullptr.
const ConfigKey* find_config_key(const std::string& name);
// The items of a list value: split at ";", blanks around each taken off,
// empty ones left out.
std::vector<std::string> config_list_items(const std::string& value);
// Whether language is one that Xapian stems, or "none".
bool is_stem_language(const std::string& language);

// The section of the saved searches: query.NAME = QUERY.
inline constexpr const char* QuerySection = "query";

class Config {
public:
	// No file: every value its default.
	Config();
	~Config();
	Config(Config&& other) noexcept;
	Config& operator=(Config&& other) noexcept;
	Config(const Config&) = delete;
	Config& operator=(const Config&) = delete;

	// The file at path; one that does not exist reads as empty. Throws
	// ConfigError for a line that cannot be read or a value of a known key
	// that cannot be one (a boolean, a stemming language).
	static Config read(const std::string& path = config_path());

	const std::string& path() const { return path_; }

	// The value of SECTION.KEY as the file holds it (escapes undone), if
	// the file has it. Throws ConfigError for a name that is no SECTION.KEY.
	std::optional<std::string> value(const std::string& name) const;
	// Every key the file holds, as {SECTION.KEY, value}, in the file's order.
	std::vector<std::pair<std::string, std::string>> entries() const;

	// The Maildir (database.maildir) and the database (database.path),
	// "~/" expanded and a relative path taken from the home directory; ""
	// when the file has none.
	std::string maildir() const;
	std::string database() const;
	// The tags of new mail (new.tags; default inbox, unread).
	std::vector<std::string> new_tags() const;
	// The tags whose messages searches leave out unless asked for
	// (search.exclude_tags; default deleted, spam).
	std::vector<std::string> exclude_tags() const;
	// Glob patterns of the folders that indexing leaves out
	// (index.exclude_folders; default none).
	std::vector<std::string> exclude_folders() const;
	// The database of a command that no option gives one: database() when
	// the file has it, else default_database_dir().
	std::string database_or_default() const;
	// The stemming language (index.stem): a Xapian language or "none"; ""
	// when the file has none.
	std::string stem() const;
	// Whether Maildir flags and their tags follow each other
	// (maildir.synchronize_flags; default true).
	bool synchronize_flags() const;
	// The saved search query.NAME, if there is one.
	std::optional<std::string> saved_query(const std::string& name) const;

	// Sets SECTION.KEY to one value, or to a list of several; the key must be
	// a known one or query.NAME, and the value one it can take. Throws
	// ConfigError.
	void set(const std::string& name, const std::vector<std::string>& values);
	// Removes SECTION.KEY; false when the file did not have it.
	bool unset(const std::string& name);
	// Writes the file, comments kept, through a temporary file renamed over
	// it: a kill or a full disk leaves the old file or the new one. Makes
	// its directory when missing. Throws ConfigError.
	void write() const;

private:
	std::optional<std::string> raw(const std::string& name) const;
	std::vector<std::string> list(const char* name) const;
	std::string path_of(const char* name) const;
	std::string at(const std::string& name) const; // "FILE:LINE: " or "FILE: "
	void check_values() const;

	GKeyFile* file_;
	std::string path_;
	std::vector<std::pair<std::string, int>> lines_; // SECTION.KEY and its line
};

// Config::read().database_or_default(): for a command that reads nothing
// else of the configuration. Throws ConfigError.
std::string configured_database_dir();

} // namespace Vek::Search

#endif /* VEK_CONFIG_HH__ */
