// Tests of the support library vek-util: paths and directories, errors,
// feature queries, the play program, encoded output and password input.
//
// Every test that touches the file system works in a directory of its own
// that it makes and removes. Nothing relies on permission bits, as root
// (CI) passes every access test. Tests that need a fresh process (the home
// directory and the temporary directory are cached by GLib, the UTF-8 answer
// by the library) run their checks in a subprocess.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-util.h"

// Open descriptors nftw may use while removing a test directory; the
// directories are a few levels deep.
constexpr int kRemoveMaxFds = 16;

// Callback for nftw, called once per entry. remove() unlinks files and links and takes away empty
// directories, so one call serves both kinds. Its result is passed on because nftw ends the walk
// at the first nonzero value.
static int
remove_entry(const char* fpath, const struct stat*, int, struct FTW*)
{
	return remove(fpath);
}

// A temporary directory for one test, removed with all it holds.
class TmpDir {
public:
	TmpDir()
	{
		GError* err{};
		// The template's XXXXXX is replaced to give a fresh name, and the directory is made under
		// the directory that g_get_tmp_dir reports. On failure the result is null, which is why
		// the error is checked before path_ is assigned.
		char* dir = g_dir_make_tmp("vek-util-XXXXXX", &err);
		g_assert_no_error(err);
		path_ = dir;
		g_free(dir);
		// The temporary directory may itself be reached through a symbolic link. Functions that
		// resolve links then return a path that does not begin with path_, so the resolved form is
		// kept for comparing with them.
		char resolved[PATH_MAX];
		g_assert_nonnull(realpath(path_.c_str(), resolved));
		real_ = resolved;
	}
	// FTW_DEPTH visits what a directory holds before the directory itself, which must be empty
	// when it is removed. FTW_PHYS reports links as links; without it the walk would go through
	// homelink into home and would not remove the links as entries of their own.
	~TmpDir() { nftw(path_.c_str(), remove_entry, kRemoveMaxFds, FTW_DEPTH | FTW_PHYS); }
	// Not copyable, as the destructor of a copy would remove the directory while the first object
	// still uses it.
	TmpDir(const TmpDir&) = delete;
	TmpDir& operator=(const TmpDir&) = delete;

	const std::string& path() const { return path_; }
	const std::string& real() const { return real_; }
	std::string operator/(const std::string& name) const { return path_ + "/" + name; }

	// Row texts name places in the directory: a leading "@" stands for
	// the directory as made, a leading "^" for it resolved.
	std::string place(const char* text) const
	{
		// Just the first character is looked at. With the directory at /tmp/d, "@/mdir" becomes
		// "/tmp/d/mdir", a bare "^" becomes the resolved directory, and "rel-mdir" or "" comes
		// back as it is. The text must not be null, so callers test optional row fields first.
		if (text[0] == '@')
			return path_ + (text + 1);
		if (text[0] == '^')
			return real_ + (text + 1);
		return text;
	}

private:
	std::string path_;
	std::string real_;
};

// An environment variable set (or, for nullptr, unset) for one scope.
class EnvGuard {
public:
	EnvGuard(const char* name, const char* value) : name_{name}
	{
		// The old value is copied, because the pointer from g_getenv may become invalid once the
		// environment changes. had_ keeps an unset variable apart from one set to the empty
		// string, so that the destructor can bring back either state.
		if (const char* old = g_getenv(name)) {
			had_ = true;
			old_ = old;
		}
		if (value)
			g_setenv(name, value, TRUE);
		else
			g_unsetenv(name);
	}
	EnvGuard(const char* name, const std::string& value) : EnvGuard(name, value.c_str()) {}
	~EnvGuard()
	{
		// Guards in one scope are undone in reverse order, so guards for the same name nest:
		// test_play_not_in_path sets VEK_PLAY_PROGRAM over the value of its PlayFixture, and the
		// fixture's value is back before the fixture restores the one it found.
		if (had_)
			g_setenv(name_.c_str(), old_.c_str(), TRUE);
		else
			g_unsetenv(name_.c_str());
	}
	EnvGuard(const EnvGuard&) = delete;
	EnvGuard& operator=(const EnvGuard&) = delete;

private:
	std::string name_;
	bool had_{};
	std::string old_;
};

// The current directory changed for one scope.
class CwdGuard {
public:
	// The old directory is taken before the change. A guard that enters a TmpDir is declared after
	// it, so it is destroyed first and the process has left the directory by the time it is
	// removed.
	explicit CwdGuard(const std::string& dir) : old_{g_get_current_dir()}
	{
		g_assert_cmpint(g_chdir(dir.c_str()), ==, 0);
	}
	~CwdGuard()
	{
		// A destructor cannot report failure to the test, and later tests would run in the wrong
		// directory, so g_error ends the program here.
		if (g_chdir(old_) != 0)
			g_error("cannot return to %s", old_);
		g_free(old_);
	}
	// A copy would free old_ a second time.
	CwdGuard(const CwdGuard&) = delete;
	CwdGuard& operator=(const CwdGuard&) = delete;

private:
	char* old_;
};

// Makes the file with exactly the given mode. The chmod comes after the content is written and,
// unlike the mode at creation, is not reduced by the umask; the scripts written with 0755 rely on
// that to be executable.
static void
write_file(const std::string& path, const std::string& content, mode_t mode = 0644)
{
	GError* err{};
	g_file_set_contents(path.c_str(), content.c_str(), static_cast<gssize>(content.size()),
			    &err);
	g_assert_no_error(err);
	g_assert_cmpint(g_chmod(path.c_str(), mode), ==, 0);
}

static std::string
read_file(const std::string& path)
{
	char* content{};
	GError* err{};
	g_file_get_contents(path.c_str(), &content, nullptr, &err);
	g_assert_no_error(err);
	// GLib ends the content with a null byte, so it can be taken as a C string. Content that
	// itself holds a null byte would be cut there; the files read by these tests are text.
	std::string result{content};
	g_free(content);
	return result;
}

// The entries that the tests of this file look at, in tmp:
//   dir/  file  link-dir -> dir  link-file -> file  dangling -> nosuch
//   fifo  sub/  home/file  homelink -> home  f1  f2
static void
populate(const TmpDir& tmp)
{
	g_assert_cmpint(g_mkdir((tmp / "dir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "sub").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "home").c_str(), 0755), ==, 0);
	write_file(tmp / "file", "content");
	write_file(tmp / "home/file", "content");
	write_file(tmp / "f1", "");
	write_file(tmp / "f2", "");
	// Link targets are relative and thus resolved from the directory that holds the link, which
	// keeps them inside the test directory wherever that was made. Creation of a dangling link
	// succeeds, as symlink does not look at its target.
	g_assert_cmpint(symlink("dir", (tmp / "link-dir").c_str()), ==, 0);
	g_assert_cmpint(symlink("file", (tmp / "link-file").c_str()), ==, 0);
	g_assert_cmpint(symlink("nosuch", (tmp / "dangling").c_str()), ==, 0);
	g_assert_cmpint(symlink("home", (tmp / "homelink").c_str()), ==, 0);
	// A fifo is neither regular file, directory nor link, so it shows what the functions do with
	// the remaining kinds of entry.
	g_assert_cmpint(mkfifo((tmp / "fifo").c_str(), 0644), ==, 0);
}

// A critical precondition report of the library, as GLib words it.
static void
expect_precondition(const char* func, const char* expr)
{
	// This is the wording that g_return_val_if_fail logs, with the expression as it is spelled in
	// the library's source, blanks included. The expectation must be set before the call under
	// test, and g_test_assert_expected_messages afterwards fails if the message did not come. The
	// text is used as a glob pattern, so "*" and "?" in it would match more than themselves.
	char* msg = g_strdup_printf("%s: assertion '%s' failed", func, expr);
	g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, msg);
	g_free(msg);
}

static void
expect_warning(const std::string& msg)
{
	// The null domain matches messages logged without a log domain. As in expect_precondition, the
	// text is a glob pattern, which the path of a test directory does not disturb.
	g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, msg.c_str());
}

/* Paths and directories */

struct ExpandRow {
	const char* name;
	const char* path;
	const char* expected; // nullptr: no result
};

// Run in tmp with HOME at tmp/homelink (a link to tmp/home) and
// VEK_TEST_DIR at tmp.
static const ExpandRow expand_rows[] = {
    {"tilde", "~/file", "^/home/file"}, // the link's target
    {"tilde-missing", "~/nosuch", "@/homelink/nosuch"},
    {"variable", "$VEK_TEST_DIR/home/file", "^/home/file"},
    {"braces-dots", "${VEK_TEST_DIR}/sub/../home/./file", "^/home/file"},
    {"single-quotes", "'$VEK_TEST_DIR'/nosuch", "$VEK_TEST_DIR/nosuch"},
    {"unset-variable", "$VEK_TEST_UNSET/no/such/dir", "/no/such/dir"},
    {"arithmetic", "$((1+2))x", "3x"},
    {"relative-missing", "no/such/dir", "no/such/dir"}, // stays relative
    {"relative-existing", "home/file", "^/home/file"},
    {"dot", ".", "^"},
    {"blank-splits", "home/file other", "^/home/file"},
    {"quoted-blank", "'a b'", "a b"},
    {"pattern", "f*", "^/f1"}, // f1 f2 fifo file: the first word
    {"empty", "", nullptr},
    {"blanks", "   ", nullptr},
    {"unset-variable-alone", "$VEK_TEST_UNSET", nullptr}, // no word at all
    {"command-substitution", "$(echo dir)", nullptr},
    {"backquotes", "`echo dir`", nullptr},
    {"bad-character", "a|b", nullptr},
};

static void
test_dir_expand(gconstpointer data)
{
	// The row "~/file" shows the whole path: HOME is the link homelink, so the tilde gives
	// homelink/file, which exists and is resolved to home/file under the real directory. For
	// "~/nosuch" there is nothing to resolve, so the expanded text is expected with homelink still
	// in it.
	const auto& row = *static_cast<const ExpandRow*>(data);
	TmpDir tmp;
	populate(tmp);
	CwdGuard cwd{tmp.path()};
	EnvGuard home{"HOME", tmp / "homelink"};
	EnvGuard dir{"VEK_TEST_DIR", tmp.path()};
	// Unset on purpose, so that a variable of this name in the caller's environment cannot change
	// the rows that count on it expanding to nothing.
	EnvGuard unset{"VEK_TEST_UNSET", nullptr};

	char* got = vek_util_dir_expand(row.path);
	if (row.expected) {
		const auto expected = tmp.place(row.expected);
		g_assert_cmpstr(got, ==, expected.c_str());
	} else
		g_assert_null(got);
	g_free(got);
}

static void
test_dir_expand_null()
{
	// Breaking a precondition is undefined behaviour in GLib's terms, and a test run can ask to
	// leave such tests out. The other precondition tests begin with the same check.
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_dir_expand", "path");
	g_assert_null(vek_util_dir_expand(nullptr));
	g_test_assert_expected_messages();
}

static void
test_cache_dir()
{
	const char* dir = vek_util_cache_dir();
	// With user id 1000 and the temporary directory /tmp this is "/tmp/vek-1000". Both sides take
	// the directory from GLib's cached answer, so the test holds whatever TMPDIR is.
	char* expected = g_strdup_printf("%s/vek-%u", g_get_tmp_dir(), getuid());
	g_assert_cmpstr(dir, ==, expected);
	// Compares the pointers, not the texts. The text is compared again after this second call,
	// because rebuilding it in the shared buffer must not change it.
	g_assert_true(vek_util_cache_dir() == dir); // the same buffer every time
	g_assert_cmpstr(dir, ==, expected);
	g_free(expected);
}

// The temporary directory is cached by GLib, so each row runs with its
// TMPDIR in a subprocess, which prints the cache directory.
static void
test_cache_dir_tmpdir()
{
	// g_test_trap_subprocess with a null path starts this program again for the same test, and
	// there g_test_subprocess is true. The function therefore has two halves: the child does this
	// block and returns, the parent prepares the environment, starts the child and checks its
	// output.
	if (g_test_subprocess()) {
		g_print("%s", vek_util_cache_dir());
		return;
	}
	TmpDir tmp;
	// Set after tmp is made and inherited by the child. In this process it would come too late,
	// since making tmp has already caused GLib to cache the temporary directory.
	EnvGuard tmpdir{"TMPDIR", tmp.path()};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	char* expected = g_strdup_printf("%s/vek-%u", tmp.path().c_str(), getuid());
	// The pattern has to match the whole output, so the child must print the path and nothing
	// else, not even a newline.
	g_test_trap_assert_stdout(expected);
	g_assert_false(g_file_test(expected, G_FILE_TEST_EXISTS)); // not created
	g_free(expected);
}

static void
test_cache_dir_slash_tmp()
{
	if (g_test_subprocess()) {
		g_print("%s", vek_util_cache_dir());
		return;
	}
	// Here the directory is a fixed one that exists, so the expected path can be written out.
	// Whether the cache directory exists is left unchecked, as anything may already have made it
	// in the shared /tmp.
	EnvGuard tmpdir{"TMPDIR", "/tmp"};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	char* expected = g_strdup_printf("/tmp/vek-%u", getuid());
	g_test_trap_assert_stdout(expected);
	g_free(expected);
}

// More than the 4096 bytes of the cache-directory buffer.
constexpr size_t kLongTmpDirLen = 5000;
// The buffer size less the terminating null byte: 4096 - 1.
constexpr size_t kCacheDirMaxLen = 4095;

static void
test_cache_dir_long()
{
	// Built in both processes: the parent passes it on as TMPDIR and the child compares with it.
	// It has 5001 characters, a slash and 5000 times "x", and need not exist because only the text
	// is used.
	const std::string longdir = "/" + std::string(kLongTmpDirLen, 'x');
	if (g_test_subprocess()) {
		const std::string dir{vek_util_cache_dir()};
		g_assert_cmpuint(dir.size(), ==, kCacheDirMaxLen);
		// The result must be the first 4095 characters of the long directory. The cut falls before
		// the point where "/vek-" and the user id would begin, so nothing of that ending is left.
		g_assert_true(longdir.compare(0, kCacheDirMaxLen, dir) == 0);
		return;
	}
	EnvGuard tmpdir{"TMPDIR", longdir};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

struct CheckDirRow {
	const char* name;
	const char* entry; // in the test directory
	gboolean readable;
	gboolean writeable;
	gboolean expected;
};

// The two flags ask for access on top of being a directory and cannot turn another kind of entry
// into a success. Links are followed: link-dir counts as a directory, link-file does not, and a
// dangling link is the same as a missing entry.
static const CheckDirRow check_dir_rows[] = {
    {"dir-exists", "dir", FALSE, FALSE, TRUE},
    {"dir-readable", "dir", TRUE, FALSE, TRUE},
    {"dir-writeable", "dir", FALSE, TRUE, TRUE},
    {"dir-read-write", "dir", TRUE, TRUE, TRUE},
    {"file", "file", FALSE, FALSE, FALSE},
    {"file-read-write", "file", TRUE, TRUE, FALSE},
    {"link-to-dir", "link-dir", FALSE, FALSE, TRUE},
    {"link-to-dir-read-write", "link-dir", TRUE, TRUE, TRUE},
    {"link-to-file", "link-file", TRUE, FALSE, FALSE},
    {"dangling-link", "dangling", FALSE, FALSE, FALSE},
    {"fifo", "fifo", FALSE, FALSE, FALSE},
    {"missing", "nosuch", FALSE, FALSE, FALSE},
};

static void
test_check_dir(gconstpointer data)
{
	const auto& row = *static_cast<const CheckDirRow*>(data);
	TmpDir tmp;
	populate(tmp);
	g_assert_cmpint(vek_util_check_dir((tmp / row.entry).c_str(), row.readable,
					   row.writeable),
			==, row.expected);
}

static void
test_check_dir_null()
{
	// No report: a critical would end the test.
	g_assert_false(vek_util_check_dir(nullptr, TRUE, TRUE));
	// With both flags off there is no access to test, so the null path must be refused for its own
	// sake.
	g_assert_false(vek_util_check_dir(nullptr, FALSE, FALSE));
}

struct MaildirRow {
	const char* name;
	const char* maildir;      // MAILDIR; nullptr: unset
	const char* home_maildir; // what tmp/home/Maildir is: nullptr (none), "dir", "link", "file"
	const char* expected;     // nullptr: no result
};

// Run in tmp, with HOME at tmp/home; tmp also holds mdir/, rel-mdir/ and
// a-file.
static const MaildirRow maildir_rows[] = {
    {"maildir", "@/mdir", nullptr, "@/mdir"},
    {"maildir-before-home", "@/mdir", "dir", "@/mdir"},
    {"maildir-relative", "rel-mdir", "dir", "rel-mdir"}, // as it is
    {"maildir-unnormalised", "@//mdir/", nullptr, "@//mdir/"},
    {"maildir-missing", "@/nosuch", "dir", "@/home/Maildir"},
    {"maildir-file", "@/a-file", "dir", "@/home/Maildir"},
    {"home", nullptr, "dir", "@/home/Maildir"},
    {"home-link", nullptr, "link", "@/home/Maildir"},
    {"home-file", nullptr, "file", nullptr},
    {"none", nullptr, nullptr, nullptr},
    {"maildir-file-no-home", "@/a-file", nullptr, nullptr},
};

// g_get_home_dir caches its answer, so the lookup runs in a subprocess that
// inherits HOME and MAILDIR and prints the result.
static void
test_guess_maildir(gconstpointer data)
{
	// The child gets the same row as the parent, since it is started for the same test path, but
	// its data comes through the environment. It has no TmpDir of its own, so the places in the
	// row are filled in by the parent alone.
	const auto& row = *static_cast<const MaildirRow*>(data);
	if (g_test_subprocess()) {
		// GLib starts the subprocess in the directory the program began in.
		g_assert_cmpint(g_chdir(g_getenv("VEK_TEST_CWD")), ==, 0);
		char* mdir = vek_util_guess_maildir();
		// No result has to be told apart from a child that printed nothing, hence the word
		// "(none)", which the parent expects for rows whose expected field is null.
		g_print("%s", mdir ? mdir : "(none)");
		g_free(mdir);
		return;
	}

	TmpDir tmp;
	g_assert_cmpint(g_mkdir((tmp / "mdir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "rel-mdir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "home").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "other").c_str(), 0755), ==, 0);
	write_file(tmp / "a-file", "");
	const auto home_maildir = tmp / "home/Maildir";
	// g_strcmp0 accepts null, so a row without a home Maildir passes all three tests and nothing
	// is made. The link's target "../other" is resolved from home, where the link lies, and leads
	// to the directory other beside it.
	if (!g_strcmp0(row.home_maildir, "dir"))
		g_assert_cmpint(g_mkdir(home_maildir.c_str(), 0755), ==, 0);
	else if (!g_strcmp0(row.home_maildir, "link"))
		g_assert_cmpint(symlink("../other", home_maildir.c_str()), ==, 0);
	else if (!g_strcmp0(row.home_maildir, "file"))
		write_file(home_maildir, "");

	// The row with the relative MAILDIR "rel-mdir" can be found only from the test directory, and
	// the child has to be told where that is.
	EnvGuard cwd{"VEK_TEST_CWD", tmp.path()};
	EnvGuard home{"HOME", tmp / "home"};
	// Both branches give a const char*, so the constructor that takes null to mean unset is
	// chosen. The string from place lives until the guard is built, and by then g_setenv has its
	// own copy.
	EnvGuard maildir{"MAILDIR", row.maildir ? tmp.place(row.maildir).c_str() : nullptr};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout(row.expected ? tmp.place(row.expected).c_str() : "(none)");
}

constexpr mode_t kDirMode = 0750;

static mode_t
current_umask()
{
	// The umask can be read only by setting it, so it is put back at once. For that moment it is 0
	// for the whole process; do not call this while another thread creates files.
	const mode_t mask = umask(0);
	umask(mask);
	return mask;
}

static void
assert_dir_with_mode(const std::string& path, mode_t mode)
{
	struct stat statbuf;
	g_assert_cmpint(stat(path.c_str(), &statbuf), ==, 0);
	g_assert_true(S_ISDIR(statbuf.st_mode));
	// 07777 keeps the permission bits and drops the file type. The expected mode is what the umask
	// leaves: 0750 stays 0750 under 022 and becomes 0700 under 077, so the test does not depend on
	// the caller's umask.
	g_assert_cmpint(statbuf.st_mode & 07777, ==, mode & ~current_umask());
}

struct CreateDirRow {
	const char* name;
	const char* entry; // in the test directory
	gboolean nowarn;
	gboolean expected;
	const char* warning; // printf-style, with the path; nullptr: none
};

// The warning texts have to agree with the library's letter by letter, apart from the path put in
// for "%s". Both nowarn rows repeat a failing case and expect the same result without the report.
static const CreateDirRow create_dir_rows[] = {
    {"existing", "dir", FALSE, TRUE, nullptr},
    {"link-to-dir", "link-dir", FALSE, TRUE, nullptr},
    {"missing", "new", FALSE, TRUE, nullptr},
    {"missing-parents", "a/b/c", FALSE, TRUE, nullptr},
    {"file", "file", FALSE, FALSE, "not a read-writabledirectory: %s"},
    {"file-nowarn", "file", TRUE, FALSE, nullptr},
    {"link-to-file", "link-file", FALSE, FALSE, "not a read-writabledirectory: %s"},
    {"under-file", "file/sub", FALSE, FALSE, "failed to create %s: Not a directory"},
    {"under-file-nowarn", "file/sub", TRUE, FALSE, nullptr},
};

static void
test_create_dir(gconstpointer data)
{
	const auto& row = *static_cast<const CreateDirRow*>(data);
	TmpDir tmp;
	populate(tmp);
	const auto path = tmp / row.entry;

	if (row.warning) {
		char* msg = g_strdup_printf(row.warning, path.c_str());
		expect_warning(msg);
		g_free(msg);
	}
	g_assert_cmpint(vek_util_create_dir_maybe(path.c_str(), kDirMode, row.nowarn), ==,
			row.expected);
	// Also of use for rows without a warning: g_test_init makes warnings fatal, so a report that
	// no row announced ends the test before this line.
	g_test_assert_expected_messages();

	if (row.expected)
		g_assert_true(vek_util_check_dir(path.c_str(), TRUE, TRUE));
}

static void
test_create_dir_parents_mode()
{
	TmpDir tmp;
	g_assert_true(vek_util_create_dir_maybe((tmp / "a/b/c").c_str(), kDirMode, FALSE));
	// The mode is asked for once but must apply to the parents made on the way as well as to the
	// last directory.
	for (const char* part : {"a", "a/b", "a/b/c"})
		assert_dir_with_mode(tmp / part, kDirMode);
}

static void
test_create_dir_existing_unchanged()
{
	TmpDir tmp;
	populate(tmp);
	// mkdir's mode was reduced by the umask, so the mode is set exactly here. The call below asks
	// for 0700, and the 0755 found afterwards proves that an existing directory keeps its own
	// mode.
	g_assert_cmpint(g_chmod((tmp / "dir").c_str(), 0755), ==, 0);
	g_assert_true(vek_util_create_dir_maybe((tmp / "dir").c_str(), 0700, FALSE));
	struct stat statbuf;
	g_assert_cmpint(stat((tmp / "dir").c_str(), &statbuf), ==, 0);
	g_assert_cmpint(statbuf.st_mode & 07777, ==, 0755);
	g_assert_true(g_file_test((tmp / "file").c_str(), G_FILE_TEST_IS_REGULAR));
}

static void
test_create_dir_null()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_create_dir_maybe", "path");
	g_assert_false(vek_util_create_dir_maybe(nullptr, kDirMode, FALSE));
	g_test_assert_expected_messages();
}

constexpr mode_t kFileMode = 0640;

static off_t
file_size(const std::string& path)
{
	struct stat statbuf;
	g_assert_cmpint(stat(path.c_str(), &statbuf), ==, 0);
	return statbuf.st_size;
}

static void
test_writeable_fd_new()
{
	TmpDir tmp;
	const auto path = tmp / "new";
	static const gboolean overwrites[] = {FALSE, TRUE};
	for (const gboolean overwrite : overwrites) {
		// The first pass has nothing to remove and the result is ignored; the second removes the
		// file left by the first. So the file is new in both passes, and overwrite must make no
		// difference.
		g_unlink(path.c_str());
		errno = EINVAL; // cleared by the call
		const int fd = vek_util_create_writeable_fd(path.c_str(), kFileMode, overwrite);
		g_assert_cmpint(fd, >=, 0);
		g_assert_cmpint(errno, ==, 0);
		// Writing proves that the descriptor is open for writing, and the size checked below
		// proves that the bytes went to the file at path.
		g_assert_cmpint(write(fd, "abc", 3), ==, 3);
		g_assert_cmpint(close(fd), ==, 0);

		struct stat statbuf;
		g_assert_cmpint(stat(path.c_str(), &statbuf), ==, 0);
		g_assert_true(S_ISREG(statbuf.st_mode));
		g_assert_cmpint(statbuf.st_mode & 07777, ==, kFileMode & ~current_umask());
		g_assert_cmpint(file_size(path), ==, 3);
	}
}

static void
test_writeable_fd_existing()
{
	TmpDir tmp;
	populate(tmp);
	const auto path = tmp / "file";

	g_assert_cmpint(vek_util_create_writeable_fd(path.c_str(), kFileMode, FALSE), ==, -1);
	// errno is read before any other call that could change it.
	g_assert_cmpint(errno, ==, EEXIST);
	const auto content = read_file(path);
	g_assert_cmpstr(content.c_str(), ==, "content"); // untouched

	const int fd = vek_util_create_writeable_fd(path.c_str(), kFileMode, TRUE);
	g_assert_cmpint(fd, >=, 0);
	// Checked while nothing has been written yet, so the size 0 comes from opening the file and
	// not from a later write.
	g_assert_cmpint(file_size(path), ==, 0); // truncated
	g_assert_cmpint(close(fd), ==, 0);
}

static void
test_writeable_fd_no_overwrite_anything()
{
	TmpDir tmp;
	populate(tmp);
	// Without overwrite anything of that name fails, links included.
	for (const char* entry : {"dir", "link-file", "dangling", "fifo"}) {
		// The dangling link is the telling case: its target does not exist, yet the answer is
		// EEXIST, so the link itself counts and is not followed. The fifo is refused like the
		// rest, without waiting for a reader.
		g_assert_cmpint(vek_util_create_writeable_fd((tmp / entry).c_str(), kFileMode, FALSE),
				==, -1);
		g_assert_cmpint(errno, ==, EEXIST);
	}
	// Overwriting applies to what can be opened for writing. A directory cannot, and the error
	// then changes from EEXIST to EISDIR.
	g_assert_cmpint(vek_util_create_writeable_fd((tmp / "dir").c_str(), kFileMode, TRUE), ==,
			-1);
	g_assert_cmpint(errno, ==, EISDIR);
}

static void
test_writeable_fd_null()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_create_writeable_fd", "path");
	g_assert_cmpint(vek_util_create_writeable_fd(nullptr, kFileMode, TRUE), ==, -1);
	g_test_assert_expected_messages();
}

struct LocalRow {
	const char* name;
	const char* path; // run in the test directory
	gboolean expected;
};

static const LocalRow local_rows[] = {
    {"file-url", "file:///no/such/file", TRUE}, // never checked
    {"file-url-upper", "FILE:///no/such/file", TRUE},
    {"file-url-mixed", "File://x", TRUE},
    {"file-url-short", "file:/", FALSE},
    {"file-url-one-slash", "file:/x", FALSE},
    {"absolute-file", "@/file", TRUE},
    {"absolute-dir", "@/dir", TRUE},
    {"relative-file", "file", TRUE},
    {"link-to-file", "link-file", TRUE},
    {"dangling-link", "dangling", FALSE},
    {"missing", "@/nosuch", FALSE},
    {"web-url", "https://example.org/a.ogg", FALSE},
    {"empty", "", FALSE},
};

static void
test_is_local_file(gconstpointer data)
{
	const auto& row = *static_cast<const LocalRow*>(data);
	TmpDir tmp;
	populate(tmp);
	CwdGuard cwd{tmp.path()};
	// The current directory is the test directory, so relative rows such as "file" find the
	// entries made by populate.
	g_assert_cmpint(vek_util_is_local_file(tmp.place(row.path).c_str()), ==, row.expected);
}

struct DtypeRow {
	const char* name;
	const char* path; // "@" for the test directory
	gboolean use_lstat;
	guint8 expected;
	int failure; // the errno of a failed status call, 0: none
};

// Without lstat a link takes the type of its target, with lstat it is DT_LNK, even when dangling.
// DT_UNKNOWN stands for two results: a failed status call, which also warns, and an entry that is
// neither file, directory nor link, such as the fifo, which does not. The failure field tells them
// apart.
static const DtypeRow dtype_rows[] = {
    {"file", "@/file", FALSE, DT_REG, 0},
    {"file-lstat", "@/file", TRUE, DT_REG, 0},
    {"dir", "@/dir", FALSE, DT_DIR, 0},
    {"dir-lstat", "@/dir", TRUE, DT_DIR, 0},
    {"link-to-dir", "@/link-dir", FALSE, DT_DIR, 0},
    {"link-to-dir-lstat", "@/link-dir", TRUE, DT_LNK, 0},
    {"link-to-file", "@/link-file", FALSE, DT_REG, 0},
    {"link-to-file-lstat", "@/link-file", TRUE, DT_LNK, 0},
    {"dangling-link", "@/dangling", FALSE, DT_UNKNOWN, ENOENT},
    {"dangling-link-lstat", "@/dangling", TRUE, DT_LNK, 0},
    {"fifo", "@/fifo", FALSE, DT_UNKNOWN, 0},
    {"device", "/dev/null", FALSE, DT_UNKNOWN, 0},
    {"missing", "@/nosuch", FALSE, DT_UNKNOWN, ENOENT},
    {"missing-lstat", "@/nosuch", TRUE, DT_UNKNOWN, ENOENT},
    {"under-file", "@/file/x", TRUE, DT_UNKNOWN, ENOTDIR},
};

static void
test_get_dtype(gconstpointer data)
{
	const auto& row = *static_cast<const DtypeRow*>(data);
	TmpDir tmp;
	populate(tmp);
	const auto path = tmp.place(row.path);

	if (row.failure) {
		// The message names the call that was made: "lstat failed on" or "stat failed on", by way
		// of the "l" put in front.
		char* msg = g_strdup_printf("%sstat failed on %s: %s", row.use_lstat ? "l" : "",
					    path.c_str(), strerror(row.failure));
		expect_warning(msg);
		g_free(msg);
	}
	g_assert_cmpuint(vek_util_get_dtype(path.c_str(), row.use_lstat), ==, row.expected);
	g_test_assert_expected_messages();
}

static void
test_get_dtype_null()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_get_dtype", "path");
	g_assert_cmpuint(vek_util_get_dtype(nullptr, TRUE), ==, DT_UNKNOWN);
	g_test_assert_expected_messages();
}

struct CanonRow {
	const char* name;
	const char* filename;
	const char* relative_to;
	const char* expected; // a leading "$CWD" stands for the current directory
};

// Components are dropped by text alone; none of these paths has to exist. For "/a/b/../../.." two
// steps up reach the root and the third stays there. Exactly two leading slashes are kept, as
// POSIX lets them have a meaning of their own, while three or more become one. With the base
// "/base", "a/../../../b" goes to /base/a, /base, the root, the root again, and ends as "/b".
static const CanonRow canon_rows[] = {
    // The worked examples
    {"single-dot", "/a/./b", nullptr, "/a/b"},
    {"double-dot", "/a/b/../c", nullptr, "/a/c"},
    {"double-dot-end", "/a/b/..", nullptr, "/a"},
    {"above-root", "/a/b/../../..", nullptr, "/"},
    {"root-double-dot", "/..", nullptr, "/"},
    {"root-dot", "/.", nullptr, "/"},
    {"two-slashes", "//a/b", nullptr, "//a/b"},
    {"three-slashes", "///a/b", nullptr, "/a/b"},
    {"two-slashes-double-dot", "//a/../b", nullptr, "//b"},
    {"repeated-slashes", "/a//b///c/", nullptr, "/a/b/c"},
    {"three-dots", "/a/.../b", nullptr, "/a/.../b"},
    {"hidden", "/a/.hidden/./x/", nullptr, "/a/.hidden/x"},
    {"relative-to", "x/y", "/base", "/base/x/y"},
    {"relative-to-up", "../x", "/base/dir", "/base/x"},
    {"relative-to-dot", ".", "/base", "/base"},
    {"cwd", "a/./b/../c", nullptr, "$CWD/a/c"},
    {"cwd-empty", "", nullptr, "$CWD"},
    // More edges
    {"root", "/", nullptr, "/"},
    {"two-slashes-bare", "//", nullptr, "//"},
    {"two-slashes-above-root", "//..", nullptr, "//"},
    {"three-slashes-above-root", "///../x", nullptr, "/x"},
    {"many-slashes", "/////a", nullptr, "/a"},
    {"above-root-then-name", "/a/b/../../../c", nullptr, "/c"},
    {"dot-then-double-dot", "/a/b/./../c", nullptr, "/a/c"},
    {"dot-names", "/a/..b/.c/b..", nullptr, "/a/..b/.c/b.."},
    {"trailing-dot", "/a/b/.", nullptr, "/a/b"},
    {"relative-to-above-base", "a/../../../b", "/base", "/b"},
    {"relative-to-root", "x", "/", "/x"},
    {"relative-to-unclean", "x", "/base//dir/../", "/base/x"},
    {"absolute-ignores-relative-to", "/a/b", "/base", "/a/b"},
};

static void
test_canonicalize(gconstpointer data)
{
	const auto& row = *static_cast<const CanonRow*>(data);
	const auto expected{Vek::with_cwd(row.expected)};
	char* got = vek_canonicalize_filename(row.filename, row.relative_to);
	g_assert_cmpstr(got, ==, expected.c_str());
	g_free(got);
}

static void
test_canonicalize_relative_to_not_absolute()
{
	if (!g_test_undefined())
		return;
	// Refused before anything else, also for an absolute filename.
	for (const char* filename : {"x", "/a/b"}) {
		// An expected message is used up when it arrives, so each pass sets its own.
		expect_precondition("vek_canonicalize_filename",
				    "relative_to == NULL || g_path_is_absolute (relative_to)");
		g_assert_null(vek_canonicalize_filename(filename, "base"));
		g_test_assert_expected_messages();
	}
}

// A path of a million components: every one is looked at once, however
// many of them are dropped.
static void
test_canonicalize_long_path()
{
	// The first path is a slash and a million times "./", about two million characters; the second
	// repeats "/a/.." to five million. Work that grew with the square of the length would make the
	// test run for a very long time. No time is measured; a slow method shows as a test that
	// hardly ends.
	constexpr size_t components = 1000000;
	std::string dots{"/"}, names;
	for (size_t i = 0; i != components; ++i) {
		dots += "./";
		names += "/a/..";
	}
	char* got = vek_canonicalize_filename(dots.c_str(), nullptr);
	g_assert_cmpstr(got, ==, "/");
	g_free(got);
	// The name after the dropped pairs shows that the result is still put together correctly at
	// the end, with one slash before it.
	got = vek_canonicalize_filename((names + "/x").c_str(), nullptr);
	g_assert_cmpstr(got, ==, "/x");
	g_free(got);
}

/* Errors */

struct CodeRow {
	const char* name;
	int value;
	int expected;
};

// The name of the enumerator also serves as the name of the row: CODE_ROW(VEK_OK, 0) becomes
// {"VEK_OK", VEK_OK, 0}. The last number is written out by hand, so a renumbered enumerator no
// longer agrees with it.
#define CODE_ROW(code, number) {#code, code, number}

// The numbers have gaps, so an enumerator added without an explicit value can shift those after
// it; a shifted one fails in its own row.
static const CodeRow error_codes[] = {
    CODE_ROW(VEK_OK, 0),
    CODE_ROW(VEK_ERROR, 1),
    CODE_ROW(VEK_ERROR_IN_PARAMETERS, 2),
    CODE_ROW(VEK_ERROR_INTERNAL, 3),
    CODE_ROW(VEK_ERROR_NO_MATCHES, 4),
    CODE_ROW(VEK_IGNORE, 5),
    CODE_ROW(VEK_ERROR_SCRIPT_NOT_FOUND, 8),
    CODE_ROW(VEK_ERROR_XAPIAN, 11),
    CODE_ROW(VEK_ERROR_XAPIAN_QUERY, 13),
    CODE_ROW(VEK_ERROR_XAPIAN_MISSING_DATA, 17),
    CODE_ROW(VEK_ERROR_XAPIAN_CANNOT_GET_WRITELOCK, 19),
    CODE_ROW(VEK_ERROR_XAPIAN_STORE_FAILED, 21),
    CODE_ROW(VEK_ERROR_XAPIAN_REMOVE_FAILED, 22),
    CODE_ROW(VEK_ERROR_XAPIAN_MODIFIED, 23),
    CODE_ROW(VEK_ERROR_XAPIAN_NEEDS_REINDEX, 24),
    CODE_ROW(VEK_ERROR_XAPIAN_SCHEMA_MISMATCH, 25),
    CODE_ROW(VEK_ERROR_XAPIAN_CANNOT_OPEN, 26),
    CODE_ROW(VEK_ERROR_GMIME, 30),
    CODE_ROW(VEK_ERROR_CONTACTS, 50),
    CODE_ROW(VEK_ERROR_CONTACTS_CANNOT_RETRIEVE, 51),
    CODE_ROW(VEK_ERROR_CRYPTO, 60),
    CODE_ROW(VEK_ERROR_FILE, 70),
    CODE_ROW(VEK_ERROR_FILE_INVALID_NAME, 71),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_LINK, 72),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_OPEN, 73),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_READ, 74),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_EXECUTE, 75),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_CREATE, 76),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_MKDIR, 77),
    CODE_ROW(VEK_ERROR_FILE_STAT_FAILED, 78),
    CODE_ROW(VEK_ERROR_FILE_READDIR_FAILED, 79),
    CODE_ROW(VEK_ERROR_FILE_INVALID_SOURCE, 80),
    CODE_ROW(VEK_ERROR_FILE_TARGET_EQUALS_SOURCE, 81),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_WRITE, 82),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_UNLINK, 83),
    CODE_ROW(VEK_STOP, 99),
};

// Each feature is a bit of its own, so that several can be joined in one query: 1 | 2 | 4 is 7.
// test_supports depends on this.
static const CodeRow feature_codes[] = {
    CODE_ROW(VEK_FEATURE_GUILE, 1),
    CODE_ROW(VEK_FEATURE_GNUPLOT, 2),
    CODE_ROW(VEK_FEATURE_CRYPTO, 4),
};

#undef CODE_ROW

static void
test_code(gconstpointer data)
{
	const auto& row = *static_cast<const CodeRow*>(data);
	g_assert_cmpint(row.value, ==, row.expected);
}

static void
test_error_quark()
{
	const GQuark quark = vek_util_error_quark();
	// 0 is what GLib uses for no quark. The same string gives the same number for the life of the
	// process, so asking g_quark_from_string directly must agree with the library.
	g_assert_cmpuint(quark, !=, 0);
	g_assert_cmpuint(quark, ==, g_quark_from_string("vek-error-quark"));
	g_assert_cmpuint(vek_util_error_quark(), ==, quark);
	g_assert_cmpstr(g_quark_to_string(quark), ==, "vek-error-quark");
}

constexpr int kQuarkThreads = 8;

static gpointer
quark_and_charset(gpointer)
{
	const GQuark quark = vek_util_error_quark();
	const gboolean utf8 = vek_util_locale_is_utf8();
	// Packs both answers into the one pointer that a thread can return: quark 5 with a UTF-8
	// locale gives 5 * 2 + 1 = 11. The shift drops the top bit of the quark, which the small
	// numbers GLib hands out do not reach.
	return GUINT_TO_POINTER((quark << 1) | (utf8 ? 1U : 0U));
}

// Threads that race to the first use all see one answer.
static void
test_cached_values_threads()
{
	if (g_test_subprocess()) {
		std::vector<GThread*> threads;
		for (int i = 0; i != kQuarkThreads; ++i)
			threads.push_back(g_thread_new("first-use", quark_and_charset, nullptr));
		// The main thread asks too, while the others may still be running, and its answer is the
		// one they are compared with. The child process is needed because earlier tests in this
		// process may already have filled the cached values.
		const gpointer expected = quark_and_charset(nullptr);
		for (auto thread : threads)
			g_assert_true(g_thread_join(thread) == expected);
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

static void
test_set_error_null()
{
	// The caller may pass no place for the error. The result is still FALSE, the same as when an
	// error is set.
	g_assert_false(vek_util_g_set_error(nullptr, VEK_ERROR_FILE, "ignored %s", "text"));
}

static void
test_set_error_first_kept()
{
	GError* err{};
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_FILE_CANNOT_READ, "first %d", 1));
	// err is already set here. The second call must leave it alone, so both the code and the
	// message checked below are those of the first.
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_INTERNAL, "second %d", 2));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_READ);
	g_assert_cmpstr(err->message, ==, "first 1");
	g_clear_error(&err);
}

static void
test_set_error_percent()
{
	GError* err{};
	// The percent signs are in an argument, not in the format, and must come out unchanged. A
	// message formatted a second time would turn "%%" into "%" and look for arguments that are not
	// there.
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_FILE_CANNOT_EXECUTE,
					    "cannot find '%s' in path", "play-%s-%d %%"));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'play-%s-%d %%' in path");
	g_clear_error(&err);

	// In the format itself "%%" stands for one percent sign. This works because g_clear_error has
	// set err back to null; otherwise the first error would be kept.
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR, "100%% sure"));
	g_assert_cmpstr(err->message, ==, "100% sure");
	g_clear_error(&err);
}

/* Feature queries and programs */

static void
make_program(const std::string& path)
{
	// The content hardly matters, as these tests look the program up without running it; the
	// executable bits do, since a file without them is not taken for a program.
	write_file(path, "#!/bin/sh\nexit 0\n", 0755);
}

struct SupportsRow {
	const char* name;
	int feature;
	gboolean with_gnuplot; // a gnuplot in PATH
	gboolean expected;
};

// Only gnuplot depends on what is installed. Guile, crypto and a bit with no meaning are answered
// with TRUE, and so is a query for nothing. A joined query fails as soon as gnuplot is asked for
// and missing.
static const SupportsRow supports_rows[] = {
    {"none", 0, FALSE, TRUE},
    {"guile-crypto", VEK_FEATURE_GUILE | VEK_FEATURE_CRYPTO, FALSE, TRUE},
    {"unknown-bit", 8, FALSE, TRUE},
    {"gnuplot-missing", VEK_FEATURE_GNUPLOT, FALSE, FALSE},
    {"all-gnuplot-missing", VEK_FEATURE_GUILE | VEK_FEATURE_GNUPLOT | VEK_FEATURE_CRYPTO,
     FALSE, FALSE},
    {"gnuplot", VEK_FEATURE_GNUPLOT, TRUE, TRUE},
    {"all", VEK_FEATURE_GUILE | VEK_FEATURE_GNUPLOT | VEK_FEATURE_CRYPTO, TRUE, TRUE},
};

static void
test_supports(gconstpointer data)
{
	const auto& row = *static_cast<const SupportsRow*>(data);
	TmpDir tmp;
	g_assert_cmpint(g_mkdir((tmp / "bin").c_str(), 0755), ==, 0);
	if (row.with_gnuplot)
		make_program(tmp / "bin/gnuplot");
	// PATH is replaced, not extended, so a gnuplot installed on the machine cannot make the rows
	// without one pass.
	EnvGuard path{"PATH", tmp / "bin"};
	g_assert_cmpint(vek_util_supports(static_cast<VekFeature>(row.feature)), ==, row.expected);
}

static void
test_program_in_path()
{
	TmpDir tmp;
	g_assert_cmpint(g_mkdir((tmp / "bin").c_str(), 0755), ==, 0);
	make_program(tmp / "bin/tool");
	EnvGuard path{"PATH", tmp / "bin"};
	g_assert_true(vek_util_program_in_path("tool"));
	// A full path is checked directly, without a search along PATH.
	g_assert_true(vek_util_program_in_path((tmp / "bin/tool").c_str()));
	g_assert_false(vek_util_program_in_path("nosuch-tool"));
	g_assert_false(vek_util_program_in_path("sh")); // not in this PATH
}

static void
test_program_in_path_null()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_program_in_path", "prog");
	g_assert_false(vek_util_program_in_path(nullptr));
	g_test_assert_expected_messages();
}

/* The play program */

// Records its arguments, one a line after their count, then its process id,
// session id and terminal (fields 1, 6 and 7 of its stat line); renamed into
// place at the end so that the test never reads half of it.
static const char play_script[] =
    "#!/bin/sh\n"
    "read -r pid comm state ppid pgrp session tty rest < /proc/$$/stat\n"
    "{\n"
    "\techo \"$#\"\n"
    "\tfor arg in \"$@\"; do printf '%s\\n' \"$arg\"; done\n"
    "\techo \"$pid $session $tty\"\n"
    "} > \"$VEK_TEST_PLAY_LOG.part\" && mv \"$VEK_TEST_PLAY_LOG.part\" \"$VEK_TEST_PLAY_LOG\"\n";

// How long a started play program may take to write its record: far more
// than a script needs on a busy machine, and a bound so that a program that
// never ran fails the test instead of hanging it.
constexpr gint64 kPlayWaitUsec = 20 * G_USEC_PER_SEC;
constexpr gulong kPlayPollUsec = 10 * 1000;

static bool
wait_for_file(const std::string& path)
{
	// The monotonic clock is not moved by changes to the time of day, which could otherwise
	// shorten or lengthen the wait.
	const gint64 deadline = g_get_monotonic_time() + kPlayWaitUsec;
	// That the file exists is enough to go on: the play script writes under another name and
	// renames the finished file.
	while (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
		if (g_get_monotonic_time() > deadline)
			return false;
		g_usleep(kPlayPollUsec);
	}
	return true;
}

// A test directory with the play script, some files to play, and
// VEK_PLAY_PROGRAM and VEK_TEST_PLAY_LOG pointing into it; the current
// directory is the test directory.
struct PlayFixture {
	// Members are made in the order they are declared, and the later ones use tmp, so it has to
	// stay first. They are destroyed the other way round: the variables are restored, the current
	// directory is left, and tmp is removed last.
	TmpDir tmp;
	std::string log{tmp / "play.log"};
	CwdGuard cwd{tmp.path()};
	EnvGuard program{"VEK_PLAY_PROGRAM", make_script()};
	EnvGuard logvar{"VEK_TEST_PLAY_LOG", log};

	// Run while the member program is being set up, when tmp exists already. It returns the
	// script's path so that the path can be the value of VEK_PLAY_PROGRAM.
	std::string make_script()
	{
		write_file(tmp / "play.sh", play_script, 0755);
		// Two names begin with a dash and one holds a blank, to show that a name reaches the
		// program as one argument and is not taken for an option.
		for (const char* name : {"track.ogg", "-track.ogg", "--help", "with blank.ogg"})
			write_file(tmp / name, "");
		return tmp / "play.sh";
	}
};

struct PlayRow {
	const char* name;
	const char* path;     // "@" for the test directory, the current one
	const char* expected; // the one argument that the program gets
};

// A local name that begins with a dash gets "./" in front, which names the same file but no longer
// looks like an option. Other paths and URLs are passed on unchanged; a dash inside a URL is
// harmless.
static const PlayRow play_rows[] = {
    {"absolute", "@/track.ogg", "@/track.ogg"},
    {"relative", "track.ogg", "track.ogg"},
    {"blank", "@/with blank.ogg", "@/with blank.ogg"}, // one argument, no shell
    {"dash-local", "-track.ogg", "./-track.ogg"},
    {"double-dash-local", "--help", "./--help"},
    {"file-url", "file:///no/such.ogg", "file:///no/such.ogg"},
    {"remote", "https://example.org/a.ogg", "https://example.org/a.ogg"},
    {"remote-inner-dash", "https://example.org/-a", "https://example.org/-a"},
};

static void
test_play(gconstpointer data)
{
	const auto& row = *static_cast<const PlayRow*>(data);
	PlayFixture fix;
	const auto path = fix.tmp.place(row.path);

	GError* err{};
	g_assert_true(vek_util_play(path.c_str(), TRUE, TRUE, &err));
	g_assert_no_error(err);
	// The call returns without waiting for the program, so its record may not be there yet.
	g_assert_true(wait_for_file(fix.log));

	// The record has three lines, each ended by a newline, so splitting gives a fourth, empty
	// piece. An argument broken in two by a shell would give more lines and a count other than 1.
	char** lines = g_strsplit(read_file(fix.log).c_str(), "\n", -1);
	g_assert_cmpuint(g_strv_length(lines), ==, 4); // count, argument, ids, ""
	g_assert_cmpstr(lines[0], ==, "1");
	const auto expected = fix.tmp.place(row.expected);
	g_assert_cmpstr(lines[1], ==, expected.c_str());

	// A session of its own (the program leads it), without a terminal.
	unsigned long pid{}, sid{}, tty{};
	g_assert_cmpint(sscanf(lines[2], "%lu %lu %lu", &pid, &sid, &tty), ==, 3);
	g_assert_cmpuint(sid, ==, pid);
	// The program must lead a session other than the one this test runs in; comparing sid with pid
	// alone does not name the test's session. A terminal number of 0 in the stat line means that
	// there is none.
	g_assert_cmpuint(sid, !=, static_cast<unsigned long>(getsid(0)));
	g_assert_cmpuint(tty, ==, 0);
	g_strfreev(lines);
}

// A non-local argument that begins with "-" is no file and no URL.
static void
test_play_dash_remote()
{
	PlayFixture fix;
	// None of these names exists in the fixture's directory, so they are not local. "--help" would
	// not do here, as the fixture makes a file of that name and test_play expects it to be played.
	for (const char* path : {"-x", "--version", "-"}) {
		GError* err{};
		g_assert_false(vek_util_play(path, TRUE, TRUE, &err));
		g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_INVALID_NAME);
		char* msg = g_strdup_printf("not a file or URL: '%s'", path);
		g_assert_cmpstr(err->message, ==, msg);
		g_free(msg);
		g_clear_error(&err);
	}
	g_assert_false(g_file_test(fix.log.c_str(), G_FILE_TEST_EXISTS)); // nothing started
}

static void
test_play_preconditions()
{
	if (!g_test_undefined())
		return;
	PlayFixture fix;
	// Copies of the library's conditions as they are spelled there, with the blank before the
	// parenthesis, because the report quotes the source text. If a condition is reworded in the
	// library, these must follow.
	const char* const local_expr = "!vek_util_is_local_file (path) || allow_local";
	const char* const remote_expr = "vek_util_is_local_file (path) || allow_remote";
	const struct {
		const char* path;
		gboolean allow_local;
		gboolean allow_remote;
		const char* expr;
	} rows[] = {
	    {nullptr, TRUE, TRUE, "path"},
	    {"track.ogg", FALSE, TRUE, local_expr},
	    {"file:///no/such.ogg", FALSE, TRUE, local_expr}, // a file URL is local
	    {"https://example.org/a.ogg", TRUE, FALSE, remote_expr},
	    {"-x", TRUE, FALSE, remote_expr}, // checked before the leading dash
	};
	for (const auto& row : rows) {
		GError* err{};
		expect_precondition("vek_util_play", row.expr);
		g_assert_false(vek_util_play(row.path, row.allow_local, row.allow_remote, &err));
		g_test_assert_expected_messages();
		// A broken precondition is reported in the log alone; the caller's error stays unset.
		g_assert_no_error(err);
	}
	g_assert_false(g_file_test(fix.log.c_str(), G_FILE_TEST_EXISTS));
}

static void
test_play_not_in_path()
{
	PlayFixture fix;
	// Covers the fixture's value until the end of the test. The "%s" in the name shows that the
	// program name is put into the message as text and not used as a format.
	EnvGuard program{"VEK_PLAY_PROGRAM", "no-such-player-%s"};
	GError* err{};
	g_assert_false(vek_util_play("track.ogg", TRUE, TRUE, &err));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'no-such-player-%s' in path");
	g_clear_error(&err);

	// An error the caller already has is kept.
	g_set_error(&err, G_FILE_ERROR, G_FILE_ERROR_NOENT, "earlier");
	// The error now belongs to another domain, so finding G_FILE_ERROR afterwards proves that the
	// library neither replaced nor changed it.
	g_assert_false(vek_util_play("track.ogg", TRUE, TRUE, &err));
	g_assert_error(err, G_FILE_ERROR, G_FILE_ERROR_NOENT);
	g_clear_error(&err);

	g_assert_false(vek_util_play("track.ogg", TRUE, TRUE, nullptr));
}

static void
test_play_default_program()
{
	PlayFixture fix;
	g_assert_cmpint(g_mkdir((fix.tmp / "bin").c_str(), 0755), ==, 0);
	EnvGuard program{"VEK_PLAY_PROGRAM", nullptr};
	// PATH holds just the empty directory bin, so the default program is not found even where it
	// is installed, and no browser is opened by the test. The name in the error message shows
	// which default was chosen.
	EnvGuard path{"PATH", fix.tmp / "bin"};
	GError* err{};
	// Local files are not allowed here, which does not matter for a web address: the call gets
	// past its preconditions and as far as the search for the program.
	g_assert_false(vek_util_play("https://example.org/a.ogg", FALSE, TRUE, &err));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'xdg-open' in path");
	g_clear_error(&err);
}

/* Encoded output */

struct EncodedRow {
	const char* name;
	// Some texts are split after a hex escape, as in "\xfe" "b". Such an escape takes in every hex
	// digit that follows, and "b" is one, so without the split it would be read as part of the
	// number.
	const char* str;
	// The escapes expected in the C locale are octal with three digits: the byte 0xc3 is 195, or 3
	// * 64 + 0 * 8 + 3, and is written \303. Quotes, backslashes and the carriage return are
	// escaped too, while newline and tab stay as they are.
	const char* expected;
};

// A UTF-8 locale writes every byte as it is.
static const EncodedRow utf8_rows[] = {
    {"ascii", "plain \"text\"\n\tend", "plain \"text\"\n\tend"},
    {"non-ascii", "M\xc3\xb6t\xc3\xb8rh\xc4\x99\xc3\xa5\xc4\x91\n",
     "M\xc3\xb6t\xc3\xb8rh\xc4\x99\xc3\xa5\xc4\x91\n"},
    {"invalid", "a\xff\xfe" "b", "a\xff\xfe" "b"},
    {"empty", "", ""},
};

// ASCII, the C locale's character set, cannot hold the others: the whole
// text is then escaped.
static const EncodedRow c_rows[] = {
    {"ascii", "say \"hi\" \\ \n\tend", "say \"hi\" \\ \n\tend"},
    {"ascii-control", "bell\a\r", "bell\a\r"}, // converted, not escaped
    {"non-ascii", "M\xc3\xb6t \"q\" \\ \r\n\tx\x7f",
     "M\\303\\266t \\\"q\\\" \\\\ \\r\n\tx\\177"},
    {"invalid", "a\xff" "b\n", "a\\377b\n"},
    {"empty", "", ""},
};

static std::string
fputs_to_string(const char* str)
{
	char* buf{};
	size_t len{};
	FILE* stream = open_memstream(&buf, &len);
	g_assert_nonnull(stream);
	g_assert_true(vek_util_fputs_encoded(str, stream));
	// The buffer and its length are certain to be up to date only after a flush or a close, so the
	// stream is closed before they are read. The buffer comes from malloc and is freed here with
	// free, not g_free.
	g_assert_cmpint(fclose(stream), ==, 0);
	std::string result{buf, len};
	free(buf);
	return result;
}

static bool
have_locale(const char* name)
{
	// Builds a locale object without touching the locale of the process, so the parent can find
	// out whether the child's setlocale would work.
	const locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
	if (!loc)
		return false;
	freelocale(loc);
	return true;
}

constexpr const char kUtf8Locale[] = "C.UTF-8";

// The locale is set in a subprocess before the library's first look at it.
static void
run_in_locale(const char* locale, const EncodedRow* rows, size_t n_rows, gboolean utf8)
{
	if (g_test_subprocess()) {
		g_assert_nonnull(setlocale(LC_ALL, locale));
		// This first question fixes the library's answer for the rest of the child, and it has to
		// come after setlocale.
		g_assert_cmpint(vek_util_locale_is_utf8(), ==, utf8);
		for (size_t i = 0; i != n_rows; ++i) {
			// All rows share one test, so the message tells which of them a failure belongs to.
			g_test_message("row %s", rows[i].name);
			const auto got = fputs_to_string(rows[i].str);
			// Compares bytes with their length, as some rows are not valid UTF-8.
			g_assert_cmpmem(got.data(), got.size(), rows[i].expected,
					strlen(rows[i].expected));
		}
		return;
	}
	// Decided in the parent, where the test can be marked as skipped; in the child a missing
	// locale would be a failure.
	if (!have_locale(locale)) {
		g_test_skip("no such locale");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

static void
test_encoded_utf8()
{
	run_in_locale(kUtf8Locale, utf8_rows, G_N_ELEMENTS(utf8_rows), TRUE);
}

static void
test_encoded_c()
{
	run_in_locale("C", c_rows, G_N_ELEMENTS(c_rows), FALSE);
}

// The first answer stays, whatever the locale becomes.
static void
test_locale_first_answer()
{
	if (g_test_subprocess()) {
		// Which locale comes first is handed over in the environment, because both orders use the
		// same test function and the child is started by test path alone.
		const bool c_first = g_strcmp0(g_getenv("VEK_TEST_FIRST_LOCALE"), "C") == 0;
		g_assert_nonnull(setlocale(LC_ALL, c_first ? "C" : kUtf8Locale));
		const gboolean first = vek_util_locale_is_utf8();
		g_assert_cmpint(first, ==, c_first ? FALSE : TRUE);
		g_assert_nonnull(setlocale(LC_ALL, c_first ? kUtf8Locale : "C"));
		// The locale has just been switched to the other one, yet the answer must be the one from
		// before the switch.
		g_assert_cmpint(vek_util_locale_is_utf8(), ==, first);
		// The kept answer picks the way: bytes as they are, or escaped
		// when they are no UTF-8 (a conversion would follow the new locale).
		const auto written = fputs_to_string("\xff");
		// With C first, the byte 0xff is escaped as \377 although the locale is now UTF-8. With
		// UTF-8 first, it is written as it is although the locale is now C.
		g_assert_cmpstr(written.c_str(), ==, c_first ? "\\377" : "\xff");
		return;
	}
	if (!have_locale(kUtf8Locale)) {
		g_test_skip("no UTF-8 locale");
		return;
	}
	// One process can give a first answer only once, so each order gets a child of its own.
	for (const char* first : {"C", kUtf8Locale}) {
		EnvGuard env{"VEK_TEST_FIRST_LOCALE", first};
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
		g_test_trap_assert_passed();
	}
}

static void
test_fputs_failed_write()
{
	// Writing to a stream opened for reading fails for root as well, which a test built on
	// permission bits would not.
	FILE* stream = fopen("/dev/null", "r");
	g_assert_nonnull(stream);
	g_assert_false(vek_util_fputs_encoded("text", stream));
	fclose(stream);
}

static void
test_fputs_null_stream()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_fputs_encoded", "stream");
	g_assert_false(vek_util_fputs_encoded("text", nullptr));
	g_test_assert_expected_messages();
}

// The two print functions, in the C locale so that the escaping shows:
// exactly the formatted text on each stream, no newline added.
static void
test_print_encoded()
{
	if (g_test_subprocess()) {
		g_assert_nonnull(setlocale(LC_ALL, "C"));
		const char* null_format{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" // the null format is the point
		expect_precondition("vek_util_print_encoded", "frm");
		g_assert_false(vek_util_print_encoded(null_format));
		expect_precondition("vek_util_printerr_encoded", "frm");
		g_assert_false(vek_util_printerr_encoded(null_format));
#pragma GCC diagnostic pop
		// Both expected reports have been used up by now. GLib does not print a message that was
		// expected, so standard error still holds nothing but what the calls below write.
		g_test_assert_expected_messages();

		g_assert_true(vek_util_print_encoded("%s=%d", "x", 5));
		g_assert_true(vek_util_print_encoded("|%s", "\xc3\xb6"));
		g_assert_true(vek_util_printerr_encoded("err %s %d%%", "\xc3\xb6", 1));
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	// The two calls follow each other without a separator: "x=5", then the "|" and the two bytes
	// of the non-ASCII letter in octal. The parent sees the bytes 0xc3 and 0xb6 as \303 and \266.
	g_test_trap_assert_stdout("x=5|\\303\\266");
	g_test_trap_assert_stderr("err \\303\\266 1%");
}

/* Password */

static void
test_read_password()
{
	if (g_test_subprocess()) {
		// Without a controlling terminal getpass reads standard input and
		// prompts on standard error.
		g_assert_cmpint(setsid(), !=, -1);
		int fds[2];
		g_assert_cmpint(pipe(fds), ==, 0);
		static const char input[] = "first\ns3cret\n";
		// Two lines, one for each password read below. They fit into the pipe's buffer, so writing
		// them before anyone reads does not block. The size leaves out the terminating null byte,
		// and closing the writing end lets a further read see the end of input.
		g_assert_cmpint(write(fds[1], input, sizeof(input) - 1), ==, sizeof(input) - 1);
		close(fds[1]);
		g_assert_cmpint(dup2(fds[0], STDIN_FILENO), ==, STDIN_FILENO);
		close(fds[0]);

		// glibc's getpass keeps one static buffer: learn where it is.
		char* buffer = getpass("> ");
		g_assert_cmpstr(buffer, ==, "first");

		// The result must be a copy of its own: it is freed below with g_free, and it still holds
		// the password when the static buffer has been cleared.
		char* pass = vek_util_read_password("Password: ");
		g_assert_cmpstr(pass, ==, "s3cret");
#ifdef __GLIBC__
		// As long as the password with its null byte, so every byte that getpass stored is covered
		// by the comparison.
		static const char zeros[sizeof("s3cret")] = {};
		g_assert_cmpmem(buffer, sizeof(zeros), zeros, sizeof(zeros)); // wiped
#endif
		g_free(pass);
		// Tells the parent that the child came to its end and did not leave early with success.
		g_print("read");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout("read");
	g_test_trap_assert_stderr("> Password: "); // the prompt and nothing else
}

static void
test_read_password_null()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_read_password", "prompt");
	g_assert_null(vek_util_read_password(nullptr));
	g_test_assert_expected_messages();
}

int
main(int argc, char* argv[])
{
	// Must come before the tests are added. It makes warnings and criticals fatal, which the tests
	// without expected messages rely on, and takes GLib's own options out of the arguments, among
	// them those with which a child process is told which test to run.
	g_test_init(&argc, &argv, nullptr);

	// The tables are static, so the rows still exist when g_test_run calls the tests with pointers
	// to them.
	Vek::add_rows("/vek-util/dir-expand", expand_rows, test_dir_expand);
	g_test_add_func("/vek-util/dir-expand/null", test_dir_expand_null);
	g_test_add_func("/vek-util/cache-dir/same-buffer", test_cache_dir);
	g_test_add_func("/vek-util/cache-dir/tmpdir", test_cache_dir_tmpdir);
	g_test_add_func("/vek-util/cache-dir/slash-tmp", test_cache_dir_slash_tmp);
	g_test_add_func("/vek-util/cache-dir/long", test_cache_dir_long);
	Vek::add_rows("/vek-util/check-dir", check_dir_rows, test_check_dir);
	g_test_add_func("/vek-util/check-dir/null", test_check_dir_null);
	Vek::add_rows("/vek-util/guess-maildir", maildir_rows, test_guess_maildir);
	Vek::add_rows("/vek-util/create-dir", create_dir_rows, test_create_dir);
	g_test_add_func("/vek-util/create-dir/parents-mode", test_create_dir_parents_mode);
	g_test_add_func("/vek-util/create-dir/existing-unchanged",
			test_create_dir_existing_unchanged);
	g_test_add_func("/vek-util/create-dir/null", test_create_dir_null);
	g_test_add_func("/vek-util/writeable-fd/new", test_writeable_fd_new);
	g_test_add_func("/vek-util/writeable-fd/existing", test_writeable_fd_existing);
	g_test_add_func("/vek-util/writeable-fd/no-overwrite-anything",
			test_writeable_fd_no_overwrite_anything);
	g_test_add_func("/vek-util/writeable-fd/null", test_writeable_fd_null);
	Vek::add_rows("/vek-util/is-local-file", local_rows, test_is_local_file);
	Vek::add_rows("/vek-util/dtype", dtype_rows, test_get_dtype);
	g_test_add_func("/vek-util/dtype/null", test_get_dtype_null);
	Vek::add_rows("/vek-util/canonicalize", canon_rows, test_canonicalize);
	g_test_add_func("/vek-util/canonicalize/relative-to-not-absolute",
			test_canonicalize_relative_to_not_absolute);
	g_test_add_func("/vek-util/canonicalize/long-path", test_canonicalize_long_path);

	// Both tables have the same row type and share test_code, which compares the two numbers in a
	// row.
	Vek::add_rows("/vek-util/error/code", error_codes, test_code);
	Vek::add_rows("/vek-util/feature/code", feature_codes, test_code);
	g_test_add_func("/vek-util/error/quark", test_error_quark);
	g_test_add_func("/vek-util/error/cached-values-threads", test_cached_values_threads);
	g_test_add_func("/vek-util/error/set-error-null", test_set_error_null);
	g_test_add_func("/vek-util/error/set-error-first-kept", test_set_error_first_kept);
	g_test_add_func("/vek-util/error/set-error-percent", test_set_error_percent);
	Vek::add_rows("/vek-util/supports", supports_rows, test_supports);
	g_test_add_func("/vek-util/program-in-path", test_program_in_path);
	g_test_add_func("/vek-util/program-in-path/null", test_program_in_path_null);
	Vek::add_rows("/vek-util/play", play_rows, test_play);
	g_test_add_func("/vek-util/play/dash-remote", test_play_dash_remote);
	g_test_add_func("/vek-util/play/preconditions", test_play_preconditions);
	g_test_add_func("/vek-util/play/not-in-path", test_play_not_in_path);
	g_test_add_func("/vek-util/play/default-program", test_play_default_program);
	g_test_add_func("/vek-util/encoded/utf8-locale", test_encoded_utf8);
	g_test_add_func("/vek-util/encoded/c-locale", test_encoded_c);
	g_test_add_func("/vek-util/encoded/first-answer", test_locale_first_answer);
	g_test_add_func("/vek-util/encoded/failed-write", test_fputs_failed_write);
	g_test_add_func("/vek-util/encoded/null-stream", test_fputs_null_stream);
	g_test_add_func("/vek-util/encoded/print", test_print_encoded);
	g_test_add_func("/vek-util/read-password", test_read_password);
	g_test_add_func("/vek-util/read-password/null", test_read_password_null);

	// Runs what was added, or just the tests chosen on the command line, and gives 0 when none
	// failed, which becomes the exit status.
	return g_test_run();
}
