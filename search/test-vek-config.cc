// Tests of the configuration reader and writer: the values and their
// defaults, errors that name the file and line, the file's place, and
// writes that keep comments and leave the old file or the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-config.hh"

using namespace Vek::Search;

namespace {

// Checks the configuration reader and writer against real files in a scratch directory that each
// file-based test makes for itself. Most cases are table rows: a test writes the row's text or
// sets the row's key, reads the file through Config, and compares one value as text or the start
// of an error message. Values pass through one helper that picks the typed reader by key, so
// reading and writing tests share the same notation. The tests of writing read the file again from
// disk, so they judge what was saved and not what the object holds in memory.
struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-vek-config-XXXXXX"} {}
};

// The bytes go to disk unchecked, which lets a row hold text that is not UTF-8. The length of -1
// means the text ends at its first NUL.
void
write_file(const std::string& path, const char* text)
{
	g_autoptr(GError) err = nullptr;
	g_file_set_contents(path.c_str(), text, -1, &err);
	g_assert_no_error(err);
}

std::string
read_file(const std::string& path)
{
	g_autofree char* text = nullptr;
	g_autoptr(GError) err = nullptr;
	g_file_get_contents(path.c_str(), &text, nullptr, &err);
	// This must come before the return: after a failed read the text is null, and a std::string
	// cannot be built from null.
	g_assert_no_error(err);
	return text;
}

// An empty list gives an empty string, which is how the rows write "no items": {"a", "b"} gives
// "a|b" and {} gives "".
std::string
joined(const std::vector<std::string>& items)
{
	std::string text;
	for (const auto& item : items)
		text += (text.empty() ? "" : "|") + item;
	return text;
}

// The value that a typed reader gives for the key, as text: lists joined
// by "|", "~" for the home directory.
std::string
typed_value(const Config& config, const std::string& key)
{
	std::string value;
	if (key == "new.tags")
		value = joined(config.new_tags());
	else if (key == "search.exclude_tags")
		value = joined(config.exclude_tags());
	else if (key == "index.exclude_folders")
		value = joined(config.exclude_folders());
	else if (key == "maildir.synchronize_flags")
		value = config.synchronize_flags() ? "true" : "false";
	else if (key == "index.stem")
		value = config.stem();
	else if (key == "database.maildir")
		value = config.maildir();
	else if (key == "database.path")
		value = config.database();
	else
		value = config.saved_query(key.substr(key.find('.') + 1)).value_or("(none)");
	const std::string home = g_get_home_dir();
	// Searching backwards from position 0 can only match at the start, so this is a prefix test.
	// With the home directory cut to "~" the expected values hold for whichever user runs the
	// tests.
	if (value.rfind(home, 0) == 0)
		value.replace(0, home.size(), "~");
	return value;
}

struct ValueRow {
	const char* name;
	const char* text; // the file; nullptr: no file
	const char* key;
	const char* expected;
};

const ValueRow value_rows[] = {
	{"no-file-new-tags", nullptr, "new.tags", "inbox|unread"},
	{"no-file-exclude-tags", nullptr, "search.exclude_tags", "deleted|spam"},
	{"no-file-folders", nullptr, "index.exclude_folders", ""},
	{"no-file-flags", nullptr, "maildir.synchronize_flags", "true"},
	{"no-file-maildir", nullptr, "database.maildir", ""},
	{"no-file-query", nullptr, "query.inbox", "(none)"},
	{"list-blanks-and-empties", "[new]\ntags = todo ; ; inbox;\n", "new.tags", "todo|inbox"},
	{"list-empty-is-none", "[search]\nexclude_tags=\n", "search.exclude_tags", ""},
	{"folders", "[index]\nexclude_folders=Trash;.*Spam;Junk\n", "index.exclude_folders",
         "Trash|.*Spam|Junk"},
	{"flags-off", "[maildir]\nsynchronize_flags=false\n", "maildir.synchronize_flags", "false"},
	{"stem", "[index]\nstem=french\n", "index.stem", "french"},
	{"stem-none", "[index]\nstem=none\n", "index.stem", "none"},
	{"maildir-tilde", "[database]\nmaildir=~/Mail\n", "database.maildir", "~/Mail"},
	{"maildir-relative", "[database]\nmaildir=Mail/box\n", "database.maildir", "~/Mail/box"},
	{"path-absolute", "[database]\npath=/srv/index\n", "database.path", "/srv/index"},
	{"query", "# mine\n[query]\ninbox = tag:inbox and not tag:archived\n", "query.inbox",
         "tag:inbox and not tag:archived"},
	{"query-escapes-undone", "[query]\nq=a\\\\b\n", "query.q", "a\\b"},
	{"last-of-two-wins", "[new]\ntags=a\n[new]\ntags=b\n", "new.tags", "b"},
};

void
test_value(gconstpointer data)
{
	const auto& row = *static_cast<const ValueRow*>(data);
	ScratchDir dir;
	const std::string path = dir / "config";
	// Without text the path stays absent, and reading it must give the defaults and not an error.
	if (row.text)
		write_file(path, row.text);
	const Config config = Config::read(path);
	const std::string got = typed_value(config, row.key);
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

struct ErrorRow {
	const char* name;
	const char* text;
	const char* expected; // after the file's path
};

const ErrorRow error_rows[] = {
	{"not-a-pair", "[new]\ntags=a\n\nnot a pair\n[x]\n", ":4: "},
	{"before-any-group", "# hello\ntags=a\n", ":2: "},
	{"unclosed-group", "[new]\ntags=a\n[search\n", ":3: "},
	{"bad-boolean", "[maildir]\n\nsynchronize_flags = maybe\n",
         ":3: maildir.synchronize_flags is true or false, not 'maybe'"},
	{"bad-stem", "[index]\nstem=klingon\n", ":2: index.stem is none or one of "},
	{"bad-escape", "[new]\ntags=a\\qb\n", ":2: "},
	{"not-utf8", "[new]\ntags=\xff\xfe\n", ":2: "},
};

void
test_error(gconstpointer data)
{
	const auto& row = *static_cast<const ErrorRow*>(data);
	ScratchDir dir;
	const std::string path = dir / "config";
	write_file(path, row.text);
	try {
		const Config config = Config::read(path);
		// A bad escape in a key that no check reads is met on reading it.
		(void)config.new_tags();
		g_assert_not_reached();
	} catch (const ConfigError& err) {
		const std::string expected = path + row.expected;
		// Only as much of the message as the row spells out is compared, so a row can stop before
		// a list of stems or a detail that may change.
		const std::string got = std::string{err.what()}.substr(0, expected.size());
		g_assert_cmpstr(got.c_str(), ==, expected.c_str());
	}
}

void
test_unreadable()
{
	ScratchDir dir;
	// A directory where the file should be: there but not readable as one.
	const std::string path = dir / "config";
	g_assert_cmpint(g_mkdir(path.c_str(), 0700), ==, 0);
	try {
		(void)Config::read(path);
		g_assert_not_reached();
	} catch (const ConfigError& err) {
		// The message must name the path, as there is no line number to point to.
		g_assert_nonnull(std::strstr(err.what(), path.c_str()));
	}
}

struct PlaceRow {
	const char* name;
	const char* xdg;      // nullptr: unset
	const char* expected; // "~" for the home directory
};

const PlaceRow place_rows[] = {
	{"xdg", "/etc/xdg-here", "/etc/xdg-here/vek/config"},
	{"xdg-relative-ignored", "rel/conf", "~/.config/vek/config"},
	{"xdg-empty-ignored", "", "~/.config/vek/config"},
	{"unset", nullptr, "~/.config/vek/config"},
};

void
test_place(gconstpointer data)
{
	const auto& row = *static_cast<const PlaceRow*>(data);
	const char* saved = g_getenv("XDG_CONFIG_HOME");
	// The value is copied because the pointer from g_getenv may no longer be valid once the
	// variable is changed. Afterwards the pointer serves only to tell set from unset.
	const std::string old = saved ? saved : "";
	if (row.xdg)
		g_setenv("XDG_CONFIG_HOME", row.xdg, TRUE);
	else
		g_unsetenv("XDG_CONFIG_HOME");
	std::string got = config_path();
	// The variable is put back before anything is asserted, and one that was unset is unset again
	// and not left empty.
	if (saved)
		g_setenv("XDG_CONFIG_HOME", old.c_str(), TRUE);
	else
		g_unsetenv("XDG_CONFIG_HOME");
	const std::string home = g_get_home_dir();
	if (got.rfind(home, 0) == 0)
		got.replace(0, home.size(), "~");
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

struct SetRow {
	const char* name;
	const char* key;
	std::vector<std::string> values;
	const char* problem;  // a part of the error; nullptr: taken
	const char* expected; // the typed value read back, when taken
};

// A single value may itself hold a list, so "deleted;spam" reads back as two tags. A newline or
// backslash in a query must survive the trip through a line-based file whose escapes are undone on
// reading. Key names with "=" or a leading "#" are refused, since the file would read them back as
// something else.
const SetRow set_rows[] = {
	{"one-value-list", "search.exclude_tags", {"deleted;spam"}, nullptr, "deleted|spam"},
	{"several-values", "new.tags", {"inbox", "new"}, nullptr, "inbox|new"},
	{"boolean", "maildir.synchronize_flags", {"false"}, nullptr, "false"},
	{"query-with-newline", "query.odd", {"a\nb"}, nullptr, "a\nb"},
	{"query-with-backslash", "query.rx", {"subject:/\\d+/"}, nullptr, "subject:/\\d+/"},
	{"unknown-key", "new.tag", {"x"}, "no key new.tag: the keys are database.maildir", nullptr},
	{"no-section", "tags", {"x"}, "'tags' is no key name", nullptr},
	{"bad-boolean", "maildir.synchronize_flags", {"yes"}, "is true or false", nullptr},
	{"bad-stem", "index.stem", {"xx"}, "index.stem is none or one of", nullptr},
	{"two-for-one", "index.stem", {"english", "french"}, "takes one value", nullptr},
	{"bad-key-name", "query.a=b", {"x"}, "cannot be a key name", nullptr},
	{"comment-key-name", "query.#a", {"x"}, "cannot be a key name", nullptr},
};

// A value set is written with the comments kept, and read back as set.
void
test_set(gconstpointer data)
{
	const auto& row = *static_cast<const SetRow*>(data);
	ScratchDir dir;
	const std::string path = dir / "sub/config";
	g_assert_cmpint(g_mkdir(dir.path.append("/sub").c_str(), 0700), ==, 0);
	write_file(path, "# my settings\n[new]\n# the tags\ntags=a\n");
	Config config = Config::read(path);
	try {
		config.set(row.key, row.values);
		// Reached only when the key and values were taken, so a row that expects a problem fails
		// here.
		g_assert_null(row.problem);
	} catch (const ConfigError& err) {
		// An error in a row that expects none stops here, before strstr would be given a null
		// pointer.
		g_assert_nonnull(row.problem);
		g_assert_nonnull(std::strstr(err.what(), row.problem));
		return;
	}
	config.write();
	const std::string text = read_file(path);
	// One comment stands before the group and the other directly above a key. The several-values
	// row replaces that very key, and its comment must still stay.
	g_assert_nonnull(std::strstr(text.c_str(), "# my settings\n"));
	g_assert_nonnull(std::strstr(text.c_str(), "# the tags\n"));
	const std::string got = typed_value(Config::read(path), row.key);
	g_assert_cmpstr(got.c_str(), ==, row.expected);
}

// Written into a directory that does not exist yet; a link is written
// through, the file it names replaced and the link kept.
void
test_write_places()
{
	ScratchDir dir;
	// Reading a path whose directories are missing succeeds; it is the write that has to create
	// a/b.
	Config fresh = Config::read(dir / "a/b/config");
	fresh.set("new.tags", {"x"});
	fresh.write();
	const std::string fresh_tags = joined(Config::read(dir / "a/b/config").new_tags());
	g_assert_cmpstr(fresh_tags.c_str(), ==, "x");

	write_file(dir / "real", "[new]\ntags=y\n");
	// The link's target is relative, so it resolves within the scratch directory.
	g_assert_cmpint(symlink("real", (dir / "link").c_str()), ==, 0);
	Config linked = Config::read(dir / "link");
	g_assert_true(linked.unset("new.tags"));
	// The second call finds nothing to remove and says so by returning false.
	g_assert_false(linked.unset("new.tags"));
	linked.write();
	// Renaming a new file over the link's own path would leave a plain file here.
	g_assert_true(g_file_test((dir / "link").c_str(), G_FILE_TEST_IS_SYMLINK));
	const std::string real_tags = joined(Config::read(dir / "real").new_tags());
	// With the key gone from the real file, the default tags show again in place of "y".
	g_assert_cmpstr(real_tags.c_str(), ==, "inbox|unread");
}

// A file that cannot be replaced is left as it was, with an error naming it.
void
test_write_refused()
{
	if (geteuid() == 0) {
		g_test_skip("root writes into a read-only directory");
		return;
	}
	ScratchDir dir;
	const std::string path = dir / "config";
	write_file(path, "[new]\ntags=a\n");
	Config config = Config::read(path);
	config.set("new.tags", {"b"});
	// The file is written and read before this, while the directory still allows it. Mode 0500
	// stops new files and renames in the directory but leaves the file itself writable, so a
	// writer that overwrote it in place would succeed and fail this test.
	g_assert_cmpint(g_chmod(dir.path.c_str(), 0500), ==, 0);
	bool refused = false;
	try {
		config.write();
	} catch (const ConfigError& err) {
		refused = std::strstr(err.what(), path.c_str()) != nullptr;
	}
	// The mode is restored before the checks and before the scratch directory is removed, which
	// needs write permission; the outcome waits in the flag until then.
	g_assert_cmpint(g_chmod(dir.path.c_str(), 0700), ==, 0);
	g_assert_true(refused);
	const std::string text = read_file(path);
	g_assert_cmpstr(text.c_str(), ==, "[new]\ntags=a\n");
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	// The tests receive a row as an untyped pointer and cast it without a check, so each table
	// must be paired with the test that casts to its row type.
	Vek::add_rows("/config/value", value_rows, test_value);
	Vek::add_rows("/config/error", error_rows, test_error);
	Vek::add_rows("/config/place", place_rows, test_place);
	Vek::add_rows("/config/set", set_rows, test_set);
	g_test_add_func("/config/unreadable", test_unreadable);
	g_test_add_func("/config/write-places", test_write_places);
	g_test_add_func("/config/write-refused", test_write_refused);
	return g_test_run();
}
