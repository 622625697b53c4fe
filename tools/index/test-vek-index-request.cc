// Tests of what a `vek index` command line means: the options as GLib's
// parser took them before (and its words for what is wrong), and the
// Maildir and database that they and the environment name.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-index-request.hh"
#include "vek-util.h"

using namespace VekTool;

namespace {

// Checks how the options after "index" are read, which Maildir and database the request and
// environment lead to, and which paths count as plain or become absolute. The table tests get one
// row at a time through an untyped pointer and cast it back to the row's type. The option rows run
// the parser alone; the place rows skip it, fill a request by hand and change the process's own
// environment, so each row sets or unsets every variable it depends on. The two path tests take
// the support library's functions as their measure.
struct OptionsRow {
	const char* name;
	std::vector<const char*> args; // after "index"
	// Compared in full, not as a part. A row with a problem can leave out the fields below, since
	// test_options returns before it reads them.
	const char* problem;           // "" when they make sense
	// What was asked, when they do: "q" quiet, "h" help, "v" version.
	const char* flags{""};
	// Null means the option was not given, which differs from an empty value: "--maildir=" must
	// give "".
	const char* maildir{};
	const char* db{};
	int jobs{};
	int batch{};
};

// In a group, letters that take values use the following arguments in turn: "-md M D" gives M to
// -m and D to -d. Numbers follow C prefixes, so 0x10 is 16 and 010 is 8.
const OptionsRow options_rows[] = {
	{"none", {}, "", "", nullptr, nullptr, 0, 0},
	{"separate", {"-m", "M", "--db", "D"}, "", "", "M", "D", 0, 0},
	{"equals", {"--maildir=M", "--db=D", "--quiet"}, "", "q", "M", "D", 0, 0},
	{"empty-value", {"--maildir="}, "", "", "", nullptr, 0, 0},
	{"last-wins", {"-m", "A", "--maildir", "B"}, "", "", "B", nullptr, 0, 0},
	{"grouped", {"-qj", "4", "-d", "D"}, "", "q", nullptr, "D", 4, 0},
	{"grouped-values", {"-md", "M", "D"}, "", "", "M", "D", 0, 0},
	{"number-bases", {"--jobs", "0x10", "--batch=010"}, "", "", nullptr, nullptr, 16, 8},
	{"value-like-option", {"--db", "-q"}, "", "", nullptr, "-q", 0, 0},
	{"options-ended", {"-q", "--"}, "", "q", nullptr, nullptr, 0, 0},
	{"help-over-extra", {"extra", "--help"}, "", "h", nullptr, nullptr, 0, 0},
	{"version", {"--version"}, "", "v", nullptr, nullptr, 0, 0},
	{"short-help", {"-h"}, "", "h", nullptr, nullptr, 0, 0},
	{"unknown", {"--nonsense"}, "Unknown option --nonsense"},
	{"unknown-with-value", {"--nonsense=3"}, "Unknown option --nonsense=3"},
	{"unknown-short", {"-x"}, "Unknown option -x"},
	{"unknown-in-group", {"-qz"}, "Unknown option -qz"},
	{"flag-with-value", {"--quiet=1"}, "Unknown option --quiet=1"},
	{"missing-long", {"-q", "--db"}, "Missing argument for --db"},
	{"missing-short", {"-m"}, "Missing argument for -m"},
	{"missing-in-group", {"-qj"}, "Missing argument for -j"},
	{"not-a-number",
         {"--jobs=abc"},
         "Cannot parse integer value \u201c"
         "abc\u201d for --jobs"},
	{"empty-number", {"--batch="}, "Cannot parse integer value \u201c\u201d for --batch"},
	{"trailing",
         {"-j", "4x"},
         "Cannot parse integer value \u201c"
         "4x\u201d for -j"},
	{"too-large",
         {"--jobs=99999999999"},
         "Integer value \u201c"
         "99999999999\u201d for --jobs out of range"},
	{"negative",
         {"--batch=-1"},
         "--jobs and --batch take a positive number, or 0 for the default"},
	{"argument", {"extra"}, "unexpected argument 'extra'"},
	{"dash", {"-"}, "unexpected argument '-'"},
	{"after-end", {"--", "-q"}, "unexpected argument '-q'"},
	{"bad-option-first", {"extra", "--bogus"}, "Unknown option --bogus"},
};

void
test_options(gconstpointer data)
{
	const auto& row = *static_cast<const OptionsRow*>(data);
	// The subcommand's name stands where a program's name would. No null pointer ends the list, so
	// the parser has to go by the count.
	std::vector<char*> argv{const_cast<char*>("index")};
	for (const char* arg : row.args)
		argv.push_back(const_cast<char*>(arg));
	IndexRequest request;
	const std::string problem = read_index_request(static_cast<int>(argv.size()), argv.data(),
	                                               request);
	g_assert_cmpstr(problem.c_str(), ==, row.problem);
	if (!problem.empty())
		return;
	// Built in the fixed order q, h, v; a row that expects several flags must list them in that
	// order.
	std::string flags;
	flags += request.quiet ? "q" : "";
	flags += request.help ? "h" : "";
	flags += request.version ? "v" : "";
	g_assert_cmpstr(flags.c_str(), ==, row.flags);
	g_assert_cmpstr(request.maildir, ==, row.maildir);
	g_assert_cmpstr(request.db, ==, row.db);
	g_assert_cmpint(request.jobs, ==, row.jobs);
	g_assert_cmpint(request.batch, ==, row.batch);
}

// A scratch home with a Maildir, removed with the object.
struct Home {
	Home()
	{
		g_autofree char* made = g_dir_make_tmp("test-vek-index-request-XXXXXX", nullptr);
		g_assert_nonnull(made);
		path = made;
		// Both directories are left empty, without cur/ or new/. A row that needs a missing
		// directory can name any other path, as "$H/nowhere" does.
		g_assert_cmpint(g_mkdir((path + "/Maildir").c_str(), 0700), ==, 0);
		g_assert_cmpint(g_mkdir((path + "/other").c_str(), 0700), ==, 0);
	}
	// A copy's destructor would remove the directory while the first object still used it.
	Home(const Home&) = delete;
	~Home()
	{
		// The path goes through a shell, and the temporary directory's name may hold blanks or
		// other characters special to it.
		g_autofree char* quoted = g_shell_quote(path.c_str());
		g_assert_cmpint(system((std::string{"rm -rf "} + quoted).c_str()), ==, 0);
	}
	std::string path;
};

struct PlacesRow {
	const char* name;
	const char* maildir_env; // nullptr: unset; "$H" is the home
	const char* xdg_env;
	const char* given_db;
	// Expected, "$H" the home: the places, or the problem.
	const char* maildir;
	const char* db;
	// When this is not empty, the two places above are not compared.
	const char* problem;
};

// "$H/a/./b/../db//" becomes "$H/a/db": the dot goes, b and the dots after it cancel out, and the
// trailing slashes are dropped. None of these directories exists, so the path is worked out from
// its text.
const PlacesRow places_rows[] = {
	{"defaults", nullptr, nullptr, nullptr, "$H/Maildir", "$H/.cache/vek", ""},
	{"maildir-env", "$H/other", nullptr, nullptr, "$H/other", "$H/.cache/vek", ""},
	{"maildir-env-nowhere", "$H/nowhere", nullptr, nullptr, "", "",
         "$H/nowhere (from $MAILDIR): not a readable directory"},
	{"empty-maildir-env", "", nullptr, nullptr, "$H/Maildir", "$H/.cache/vek", ""},
	{"xdg-cache", nullptr, "$H/xdg", nullptr, "$H/Maildir", "$H/xdg/vek", ""},
	{"relative-xdg-ignored", nullptr, "xdg", nullptr, "$H/Maildir", "$H/.cache/vek", ""},
	{"db-made-absolute", nullptr, nullptr, "$H/a/./b/../db//", "$H/Maildir", "$H/a/db", ""},
	{"db-inside-maildir", nullptr, nullptr, "$H/Maildir/db", "$H/Maildir", "",
         "$H/Maildir/db: the database cannot be inside the Maildir, which is never written"},
};

std::string
with_home(const char* text, const std::string& home)
{
	std::string s = text;
	// Each search starts again at the front, so this ends only if home itself does not contain
	// "$H".
	for (size_t at; (at = s.find("$H")) != std::string::npos;)
		s.replace(at, 2, home);
	return s;
}

void
set_or_unset(const char* name, const char* value, const std::string& home)
{
	// An empty value is set as such, not unset; the rows test the two cases apart.
	if (value)
		g_setenv(name, with_home(value, home).c_str(), TRUE);
	else
		g_unsetenv(name);
}

// Stands in for the expansion of a typed path: it hands the text back unchanged and reports
// success, so no row depends on a shell.
Expanded
as_typed(const char* given, std::string& path)
{
	path = given;
	return Expanded::Yes;
}

void
test_places(gconstpointer data)
{
	const auto& row = *static_cast<const PlacesRow*>(data);
	const Home home;
	// The temporary directory may be reached through a symbolic link; the expected places are
	// compared as text, so they start from the resolved path.
	g_autofree char* real = realpath(home.path.c_str(), nullptr);
	const std::string h = real;
	g_setenv("HOME", h.c_str(), TRUE);
	set_or_unset("MAILDIR", row.maildir_env, h);
	set_or_unset("XDG_CACHE_HOME", row.xdg_env, h);
	IndexRequest request;
	// The request keeps only a pointer into this string, which must therefore outlive the call
	// below.
	const std::string db = row.given_db ? with_home(row.given_db, h) : "";
	if (row.given_db)
		request.db = db.c_str();
	const IndexPlaces places = find_index_places(request, as_typed);
	g_assert_false(places.unknown);
	const std::string problem = with_home(row.problem, h);
	g_assert_cmpstr(places.problem.c_str(), ==, problem.c_str());
	if (!places.problem.empty())
		return;
	const std::string maildir = with_home(row.maildir, h), db_found = with_home(row.db, h);
	g_assert_cmpstr(places.maildir.c_str(), ==, maildir.c_str());
	g_assert_cmpstr(places.db.c_str(), ==, db_found.c_str());
}

// The launcher's paths: those that a shell would change are not its own,
// and those it takes the shell leaves as they are.
void
test_plain_paths()
{
	for (const char* plain : {"/home/pat/Mail", "mail", "a.b/c_d-e+f,g@h", "a-", "x/-y"}) {
		g_assert_true(plain_path(plain));
		// What the module's expansion leaves as it is.
		g_autofree char* expanded = vek_util_dir_expand(plain);
		g_assert_cmpstr(expanded, ==, plain);
	}
	// A hyphen is refused only at the front: "-m" fails here, while "a-" and "x/-y" pass above.
	for (const char* other : {"", "~/Mail", "$HOME/Mail", "-m", "a b", "a*", "a'b", "\xc3\xa9"})
		g_assert_false(plain_path(other));
	// Each character is plain, so only the length can refuse this one: with its final null it
	// would take PATH_MAX + 1 bytes.
	g_assert_false(plain_path(std::string(PATH_MAX, 'a')));
}

// The launcher's absolute paths are the support library's, from the text.
void
test_absolute_paths()
{
	// POSIX lets exactly two leading slashes have a meaning of their own, hence the cases with
	// one, two and three. Names such as "..c" and "..." only begin like a parent directory and
	// must stay.
	for (const char* path : {"", ".", "a", "a/b/../c", "../..", "a/../../b", "/", "//", "///",
	                         "//a/b", "///a", "/a//b/", "/a/./b/.", "/..", "//..", "//a/..",
	                         "/a/b/../../..", "/a/.b/..c/...", "a/"}) {
		g_autofree char* expected = vek_canonicalize_filename(path, nullptr);
		const std::string got = absolute_path(path);
		// Reported by hand so that a failure names the input path as well as the two results.
		if (got != expected)
			g_error("%s: %s, not %s", path, got.c_str(), expected);
	}
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	// The tables have static storage, so the row pointers still hold when g_test_run calls the
	// tests.
	Vek::add_rows("/index-request/options", options_rows, test_options);
	Vek::add_rows("/index-request/places", places_rows, test_places);
	g_test_add_func("/index-request/plain-paths", test_plain_paths);
	g_test_add_func("/index-request/absolute-paths", test_absolute_paths);
	return g_test_run();
}
