// Tests of the support library vek-util: paths and directories (expansion,
// the cache and mail directories, checks, creation, file types and
// canonical paths).
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>

#include "test-vek-util.hh"

// The entries that the tests of this file look at, in tmp:
//   dir/  file  link-dir -> dir  link-file -> file  dangling -> nosuch
//   fifo  sub/  home/file  homelink -> home  f1  f2
static void
populate(const TmpDir& tmp)
{
	g_assert_cmpint(g_mkdir((tmp / "dir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "sub").c_str(), 0755), ==, 0);
	// The directory has to be there before home/file is written into it.
	g_assert_cmpint(g_mkdir((tmp / "home").c_str(), 0755), ==, 0);
	write_file(tmp / "file", "content");
	write_file(tmp / "home/file", "content");
	write_file(tmp / "f1", "");
	write_file(tmp / "f2", "");
	// Link targets are relative and are resolved from the directory that holds the link, so they
	// stay inside tmp whatever the current directory is.
	g_assert_cmpint(symlink("dir", (tmp / "link-dir").c_str()), ==, 0);
	g_assert_cmpint(symlink("file", (tmp / "link-file").c_str()), ==, 0);
	// symlink does not look at its target, so a link to a name that does not exist is made without
	// an error.
	g_assert_cmpint(symlink("nosuch", (tmp / "dangling").c_str()), ==, 0);
	g_assert_cmpint(symlink("home", (tmp / "homelink").c_str()), ==, 0);
	g_assert_cmpint(mkfifo((tmp / "fifo").c_str(), 0644), ==, 0);
}

// Where the path exists, the expected text begins with ^ and has its links resolved. Where it is
// missing, the text stays as the expansion left it, with @ for the test directory: ~/file loses
// homelink, while ~/nosuch keeps it.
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
    {"arithmetic-brackets", "$[1+2]x", "3x"},
    {"arithmetic-blank", "$(( 1 ))", "1"},
    {"arithmetic-parentheses", "$(((1)+(2)))", "3"},
    {"relative-missing", "no/such/dir", "no/such/dir"}, // stays relative
    {"relative-existing", "home/file", "^/home/file"},
    {"dot", ".", "^"},
    {"blank-splits", "home/file other", "^/home/file"},
    {"quoted-blank", "'a b'", "a b"},
    {"empty", "", nullptr},
    {"blanks", "   ", nullptr},
    {"unset-variable-alone", "$VEK_TEST_UNSET", nullptr}, // no word at all
    {"command-substitution", "$(echo dir)", nullptr},
    {"backquotes", "`echo dir`", nullptr},
    {"bad-character", "a|b", nullptr},
    {"nested-default", "${VEK_TEST_UNSET:-${VEK_TEST_UNSET:-home}}/file", "^/home/file"},
    {"unclosed-braces", "${VEK_TEST_DIR", nullptr},
    {"unclosed-quote", "'home", nullptr},

    // Patterns, expanded as a shell would; the first match is kept
    {"pattern", "f*", "^/f1"}, // f1 f2 fifo file
    {"pattern-question", "f?", "^/f1"},
    {"pattern-bracket", "[f]2", "^/f2"},
    {"pattern-after-tilde", "~/fi*", "^/home/file"},
    {"pattern-after-variable", "$VEK_TEST_DIR/home/*", "^/home/file"},
    {"pattern-in-double-quotes-part", "\"f\"*", "^/f1"},
    {"pattern-two-levels", "h*/f*", "^/home/file"},
    {"pattern-no-match", "nosuch*", "nosuch*"}, // kept as typed
    {"pattern-no-match-quoted-part", "'no such'*", "no such*"},
    {"pattern-second-word", "file f*", "^/file"}, // only the first is expanded
    {"pattern-of-split-first-word", "f* file", "^/f1"},
    {"quoted-star", "'f*'", "f*"},
    {"double-quoted-star", "\"f*\"", "f*"},
    {"escaped-star", "f\\*", "f*"},
    {"quoted-star-in-pattern", "'*'f*", "*f*"}, // no name begins with a star
    {"quoted-backslash-in-pattern", "'\\'f*", "\\f*"},
    // A pattern inside an expansion is refused: wordexp would not expand
    // it, and this keeps a mistaken reading of where the expansion ends from
    // letting a real pattern through unbounded.
    {"pattern-in-default", "${VEK_TEST_UNSET:-f*}", nullptr},
    {"star-in-arithmetic", "$((2*3))", nullptr},
    {"mark-byte-with-pattern", "\001f*", nullptr},
    {"mark-byte-alone", "a\001b", "a\001b"},
};

static void
test_dir_expand(gconstpointer data)
{
	const auto& row = *static_cast<const ExpandRow*>(data);
	TmpDir tmp;
	populate(tmp);
	// The guards are declared after tmp and are therefore destroyed before it, while the directory
	// is still there.
	CwdGuard cwd{tmp.path()};
	// HOME is the link and not its target; otherwise the tilde rows could not tell a resolved path
	// from one that was only expanded.
	EnvGuard home{"HOME", tmp / "homelink"};
	EnvGuard dir{"VEK_TEST_DIR", tmp.path()};
	EnvGuard unset{"VEK_TEST_UNSET", nullptr};

	g_autofree char* got = vek_util_dir_expand(row.path);
	if (row.expected) {
		const auto expected = tmp.place(row.expected);
		g_assert_cmpstr(got, ==, expected.c_str());
	} else
		g_assert_null(got);
}

// There is no expected result here, since every row must give null.
struct CrashRow {
	const char* name;
	const char* path;
};

// Text that glibc's wordexp crashes on (a null pointer read), all refused.
// Each runs in a subprocess, so that a crash fails the row alone; "$@" is
// the program's own arguments, of which a subprocess has several.
static const CrashRow crash_rows[] = {
    {"empty-arithmetic", "$(())"},
    {"empty-brackets-arithmetic", "$[]"},
    {"empty-arithmetic-in-double-quotes", "\"$(())\""},
    {"empty-arithmetic-in-default", "${VEK_TEST_UNSET:-$(())}"},
    {"arithmetic-of-unset-variable", "$(($VEK_TEST_UNSET))"},
    {"arithmetic-of-unset-braces", "$[${VEK_TEST_UNSET}]"},
    {"arguments-in-default", "${VEK_TEST_UNSET:-$@}"},
    {"arguments-in-arithmetic", "$(($@))"},
    {"arguments-in-braces-default", "${VEK_TEST_UNSET-${@}}"},
    // Refused whatever the quotes, though these would not crash
    {"arguments-alone", "$@"},
    {"quoted-empty-arithmetic", "'$(())'"},
    {"unclosed-arithmetic", "$((1+2"},
};

static void
test_dir_expand_crash(gconstpointer data)
{
	const auto& row = *static_cast<const CrashRow*>(data);
	if (g_test_subprocess()) {
		g_assert_null(vek_util_dir_expand(row.path));
		return;
	}
	// Only the parent gets this far. The child inherits the environment as it is when the child
	// starts, so the variable must be unset before the next call.
	EnvGuard unset{"VEK_TEST_UNSET", nullptr};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

// wordexp would set the variable in the process's environment.
static void
test_dir_expand_assignment()
{
	EnvGuard unset{"VEK_TEST_UNSET", nullptr};
	for (const char* path : {"${VEK_TEST_UNSET:=/x}", "${VEK_TEST_UNSET=/x}",
				 "'${VEK_TEST_UNSET=/x}'", "\"${VEK_TEST_UNSET:-${VEK_TEST_UNSET:=/x}}\""}) {
		g_assert_null(vek_util_dir_expand(path));
		// Looked at after every path, because a refusal that came only after the expansion would
		// return null and still leave the variable set.
		g_assert_null(g_getenv("VEK_TEST_UNSET"));
	}
	// With the variable unset, the :+ form gives nothing and the - form gives its default, so the
	// two together make /x. Refusing every brace form that has an operator would fail here.
	g_autofree char* other = vek_util_dir_expand("${VEK_TEST_UNSET:+/y}${VEK_TEST_UNSET-/x}");
	g_assert_cmpstr(other, ==, "/x"); // the other forms stay
}

// The longest text that names a path, and one byte more.
constexpr size_t kMaxPathText = PATH_MAX - 1;

static void
test_dir_expand_length()
{
	// One slash and kMaxPathText - 1 letters make PATH_MAX - 1 bytes, which leaves room for the
	// terminating null; with a PATH_MAX of 4096 that is 4095 bytes. No file system entry can have
	// a name this long, so the path counts as missing.
	std::string longest = "/" + std::string(kMaxPathText - 1, 'x');
	g_autofree char* got = vek_util_dir_expand(longest.c_str());
	g_assert_cmpstr(got, ==, longest.c_str()); // missing: as it is

	// One byte more must give null and not a shortened path, which would name something else.
	longest += "x";
	g_assert_null(vek_util_dir_expand(longest.c_str()));
}

// Nested expansions that glibc's wordexp would recurse into, once per level:
// 240 KB of them overflowed its stack.
constexpr size_t kMaxExpansionDepth = 16;
constexpr size_t kStackBreakingLevels = 48000;

// Two levels give ${VEK_TEST_UNSET:-${VEK_TEST_UNSET:-x}}. Each level adds 18 bytes in front and
// one behind, and while the variable is unset the whole text expands to the innermost x.
static std::string
nested_defaults(size_t levels)
{
	std::string text;
	for (size_t i = 0; i != levels; ++i)
		text += "${VEK_TEST_UNSET:-";
	text += "x";
	text += std::string(levels, '}');
	return text;
}

static void
test_dir_expand_nesting()
{
	EnvGuard unset{"VEK_TEST_UNSET", nullptr};
	// The bound itself is still allowed: 16 levels expand, and 17 on the next check do not. The
	// temporary string lives until the end of the statement, so its c_str() stays valid during the
	// call.
	g_autofree char* deepest = vek_util_dir_expand(nested_defaults(kMaxExpansionDepth).c_str());
	g_assert_cmpstr(deepest, ==, "x");
	g_assert_null(vek_util_dir_expand(nested_defaults(kMaxExpansionDepth + 1).c_str()));
	g_assert_null(vek_util_dir_expand(nested_defaults(kStackBreakingLevels).c_str()));

	std::string parens = "$((";
	// Sixteen parentheses alone would be within the bound. They stand inside an arithmetic
	// expansion, though, and the refusal shows that this counts towards the depth as well.
	parens += std::string(kMaxExpansionDepth, '(') + "1" + std::string(kMaxExpansionDepth, ')');
	parens += "))";
	g_assert_null(vek_util_dir_expand(parens.c_str()));
}

// More entries than a pattern may read: a shell would list them all before
// keeping the first.
constexpr int kMaxPatternEntries = 10000;

static void
test_dir_expand_pattern_bound()
{
	TmpDir tmp;
	CwdGuard cwd{tmp.path()};
	// The relative names here and below work because the current directory is tmp by now.
	g_assert_cmpint(g_mkdir("few", 0755), ==, 0);
	g_assert_cmpint(g_mkdir("many", 0755), ==, 0);
	// b is made before a, so the order of creation cannot pass for the sorted order that the check
	// on few/a asks for.
	for (const char* name : {"few/b", "few/a", "few/c"})
		write_file(name, "");
	for (int i = 0; i != kMaxPatternEntries; ++i) {
		g_autofree char* name = g_strdup_printf("many/%05d", i);
		const int fd = creat(name, 0644);
		g_assert_cmpint(fd, >=, 0);
		// Closed at once, since thousands of descriptors left open would run into the usual limit
		// for a process.
		close(fd);
	}

	// A directory with few entries shows that patterns work as such, so that the nulls below come
	// from the bound.
	g_autofree char* few = vek_util_dir_expand("few/*");
	const auto first = tmp.real() + "/few/a";
	g_assert_cmpstr(few, ==, first.c_str());
	// With "." and "..", more than the bound.
	g_assert_null(vek_util_dir_expand("many/*"));
	// The first match would be few/a, but a full expansion also reads many, and that goes past the
	// bound.
	g_assert_null(vek_util_dir_expand("*/*"));
	// Only the ten names from 00000 to 00009 match.
	g_assert_null(vek_util_dir_expand("many/0000*")); // the reading counts, not the matches
	// Read in full, a pattern like this took half a minute and 1.8 GB.
	g_assert_null(vek_util_dir_expand("/*/*/*/*/*/*/*"));
}

static void
test_dir_expand_null()
{
	// GLib treats a failed precondition as undefined behaviour and lets a test run leave such
	// checks out with -m no-undefined. The other null tests begin in the same way.
	if (!g_test_undefined())
		return;
	// The expectation has to be in place before the call: under g_test_init an unexpected critical
	// message ends the program.
	expect_precondition("vek_util_dir_expand", "path");
	g_assert_null(vek_util_dir_expand(nullptr));
	g_test_assert_expected_messages();
}

/* The cache directory */

// The temporary directory is cached by GLib, so the cache directory is
// asked for in a subprocess, with TMPDIR and the warning to expect in the
// environment; it prints what it got.
static void
print_cache_dir()
{
	// The environment is how the parent tells its child which warning to expect. With the variable
	// unset no expectation is made, and a warning would then end the child.
	if (const char* warning = g_getenv("VEK_TEST_WARNING"))
		expect_warning(warning);
	const char* dir = vek_util_cache_dir();
	g_test_assert_expected_messages();
	if (dir)
		g_assert_true(vek_util_cache_dir() == dir); // the same buffer every time
	// Null is printed as a word, so that the parent can tell it from empty output.
	g_print("%s", dir ? dir : "(none)");
}

// For the user id 1000, /tmp gives /tmp/vek-1000. The tests plant entries at this name, so it has
// to be the one the library forms.
static std::string
cache_dir_in(const std::string& tmpdir)
{
	return tmpdir + "/vek-" + std::to_string(getuid());
}

// Starts the running test case again as a child and compares what the child prints with expected.
// Every caller must therefore test g_test_subprocess() first and call print_cache_dir in that
// branch; without it the child would come back here.
static void
run_cache_dir(const std::string& tmpdir, const std::string& expected,
	      const char* warning = nullptr)
{
	EnvGuard env{"TMPDIR", tmpdir};
	// A null warning leaves the variable unset, and the child then expects none.
	EnvGuard expect{"VEK_TEST_WARNING", warning};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	// GLib reads this text as a pattern, in which * and ? match more than themselves.
	g_test_trap_assert_stdout(expected.c_str());
}

// Permissions together with the set-user-id, set-group-id and sticky bits, so that a stray special
// bit fails the comparison as well.
constexpr mode_t kModeBits = 07777;
constexpr uid_t kOtherUid = 65534; // nobody

enum class Planted { Nothing, Dir, Symlink, File, OtherUsersDir };

// A null reason marks a directory that must be accepted. Otherwise the reason is also the end of
// the warning that test_cache_dir expects.
struct CacheDirRow {
	const char* name;
	Planted planted; // what stands at the cache directory's name beforehand
	mode_t mode;     // of a planted directory
	const char* reason; // why it is refused; nullptr: it is accepted
};

// Reading by others is accepted and writing is not, with the sticky bit making no difference. The
// last row gives two grounds for refusal and settles that the owner is the one reported.
static const CacheDirRow cache_dir_rows[] = {
    {"created", Planted::Nothing, 0, nullptr},
    {"own-private", Planted::Dir, 0700, nullptr},
    {"own-readable", Planted::Dir, 0755, nullptr},
    {"own-world-writable", Planted::Dir, 0777, "writable by others"},
    {"own-group-writable", Planted::Dir, 0770, "writable by others"},
    {"own-sticky-world-writable", Planted::Dir, 01777, "writable by others"},
    {"symlink-to-own-dir", Planted::Symlink, 0700, "a symbolic link"},
    {"file", Planted::File, 0, "not a directory"},
    {"other-users", Planted::OtherUsersDir, 0700, "owned by another user"},
    {"other-users-world-writable", Planted::OtherUsersDir, 0777, "owned by another user"},
};

// Puts the row's entry at the cache directory's name before the child looks there.
static void
plant(const CacheDirRow& row, const TmpDir& tmp, const std::string& dir)
{
	switch (row.planted) {
	case Planted::Nothing:
		break;
	case Planted::Dir:
	case Planted::OtherUsersDir:
		g_assert_cmpint(g_mkdir(dir.c_str(), 0700), ==, 0);
		// mkdir takes the umask off the mode: under 022, 0777 would become 0755 and the row would
		// test an acceptable directory. chmod sets the mode exactly.
		g_assert_cmpint(g_chmod(dir.c_str(), row.mode), ==, 0);
		if (row.planted == Planted::OtherUsersDir)
			g_assert_cmpint(chown(dir.c_str(), kOtherUid, kOtherUid), ==, 0);
		break;
	case Planted::Symlink:
		// The link leads to a private directory of the same user, which leaves the link itself as
		// the only ground for refusal.
		g_assert_cmpint(g_mkdir((tmp / "elsewhere").c_str(), row.mode), ==, 0);
		g_assert_cmpint(symlink("elsewhere", dir.c_str()), ==, 0);
		break;
	case Planted::File:
		write_file(dir, "");
		break;
	}
}

static void
test_cache_dir(gconstpointer data)
{
	const auto& row = *static_cast<const CacheDirRow*>(data);
	// The child has to leave before any planting: its TMPDIR already names the directory that the
	// parent prepared.
	if (g_test_subprocess()) {
		print_cache_dir();
		return;
	}
	// Giving a directory to another user takes root's rights, so plant would fail in its chown.
	if (row.planted == Planted::OtherUsersDir && getuid() != 0) {
		g_test_skip("only root can make another user's directory");
		return;
	}
	TmpDir tmp;
	const auto dir = cache_dir_in(tmp.path());
	plant(row, tmp, dir);

	if (!row.reason) {
		run_cache_dir(tmp.path(), dir);
		struct stat statbuf;
		// lstat and not stat, so that a link to a directory does not pass for the directory.
		g_assert_cmpint(lstat(dir.c_str(), &statbuf), ==, 0);
		g_assert_true(S_ISDIR(statbuf.st_mode));
		g_assert_cmpuint(statbuf.st_uid, ==, getuid());
		// Mode 0 stands for the row that plants nothing, where the library makes the directory
		// itself, with 0700. A planted directory must keep its mode: 0755 is accepted and not
		// narrowed.
		g_assert_cmpint(statbuf.st_mode & kModeBits, ==, row.mode ? row.mode : 0700);
		return;
	}
	const auto warning = "unsafe cache directory " + dir + ": " + row.reason;
	run_cache_dir(tmp.path(), "(none)", warning.c_str());
}

static void
test_cache_dir_slash_tmp()
{
	if (g_test_subprocess()) {
		print_cache_dir();
		return;
	}
	const auto dir = cache_dir_in("/tmp");
	// This may be the user's real cache directory, so the test removes it afterwards only if it
	// was not there before.
	const bool existed = g_file_test(dir.c_str(), G_FILE_TEST_EXISTS);
	run_cache_dir("/tmp", dir);
	if (!existed)
		g_rmdir(dir.c_str());
}

// Longer than the 4096 bytes of the cache-directory buffer: cut at 4095
// bytes, the name would lose the user id (all of it, or only its digits).
constexpr size_t kCacheDirSize = 4096;

static void
test_cache_dir_long()
{
	if (g_test_subprocess()) {
		print_cache_dir();
		return;
	}
	// That is 4096 - 1 - 5 = 4090: a temporary directory of this length fills the buffer up to and
	// including /vek-, with no room for a single digit. The other length, 5096, is already cut
	// within the temporary directory.
	const size_t cut_before_uid = kCacheDirSize - 1 - (sizeof("/vek-") - 1);
	for (const size_t len : {kCacheDirSize + 1000, cut_before_uid}) {
		const std::string longdir = "/" + std::string(len - 1, 'x');
		// The directory does not exist either, but the warning must be about its length, which
		// means that the length is checked before anything is created.
		run_cache_dir(longdir, "(none)", "temporary directory too long for a cache directory");
	}
}

// With both flags FALSE the row asks only whether the entry is a directory, and a TRUE flag also
// demands that access. Links are followed, so link-dir counts as a directory and link-file does
// not.
struct CheckDirRow {
	const char* name;
	const char* entry; // in the test directory
	gboolean readable;
	gboolean writeable;
	gboolean expected;
};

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
	// Asking for no access must not turn a null path into a success.
	g_assert_false(vek_util_check_dir(nullptr, FALSE, FALSE));
}

// MAILDIR comes first and Maildir in the home directory second, and a candidate that is not a
// directory is passed over. The result is the candidate's own text: neither the link nor the
// doubled slash in the rows is resolved.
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
	const auto& row = *static_cast<const MaildirRow*>(data);
	if (g_test_subprocess()) {
		// GLib starts the subprocess in the directory the program began in.
		g_assert_cmpint(g_chdir(g_getenv("VEK_TEST_CWD")), ==, 0);
		// Whatever the library returns is owned here and freed at the end of the branch.
		g_autofree char* mdir = vek_util_guess_maildir();
		g_print("%s", mdir ? mdir : "(none)");
		return;
	}

	TmpDir tmp;
	g_assert_cmpint(g_mkdir((tmp / "mdir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "rel-mdir").c_str(), 0755), ==, 0);
	g_assert_cmpint(g_mkdir((tmp / "home").c_str(), 0755), ==, 0);
	// The target of the link row. The link stands in tmp/home, so its ../other means tmp/other.
	g_assert_cmpint(g_mkdir((tmp / "other").c_str(), 0755), ==, 0);
	write_file(tmp / "a-file", "");
	const auto home_maildir = tmp / "home/Maildir";
	// g_strcmp0 accepts null, so a row without a home Maildir matches none of the three kinds and
	// nothing is made.
	if (!g_strcmp0(row.home_maildir, "dir"))
		g_assert_cmpint(g_mkdir(home_maildir.c_str(), 0755), ==, 0);
	else if (!g_strcmp0(row.home_maildir, "link"))
		g_assert_cmpint(symlink("../other", home_maildir.c_str()), ==, 0);
	else if (!g_strcmp0(row.home_maildir, "file"))
		write_file(home_maildir, "");

	EnvGuard cwd{"VEK_TEST_CWD", tmp.path()};
	EnvGuard home{"HOME", tmp / "home"};
	// The string from place lasts until the end of this declaration, which covers the
	// constructor's use of it.
	EnvGuard maildir{"MAILDIR", row.maildir ? tmp.place(row.maildir).c_str() : nullptr};
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout(row.expected ? tmp.place(row.expected).c_str() : "(none)");
}

constexpr mode_t kDirMode = 0750;

// The mask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: no other thread may create files between the two calls.
static mode_t
current_umask()
{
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
	// The system takes the umask off a requested mode: 0750 stays 0750 under 022 and becomes 0700
	// under 077.
	g_assert_cmpint(statbuf.st_mode & 07777, ==, mode & ~current_umask());
}

// nowarn only silences the warning. The file row and its nowarn twin have the same result and the
// same errno.
struct CreateDirRow {
	const char* name;
	const char* entry; // in the test directory
	gboolean nowarn;
	gboolean expected;
	const char* warning; // printf-style, with the path; nullptr: none
	int error;           // errno after a failure
};

static const CreateDirRow create_dir_rows[] = {
    {"existing", "dir", FALSE, TRUE, nullptr, 0},
    {"link-to-dir", "link-dir", FALSE, TRUE, nullptr, 0},
    {"missing", "new", FALSE, TRUE, nullptr, 0},
    {"missing-parents", "a/b/c", FALSE, TRUE, nullptr, 0},
    {"file", "file", FALSE, FALSE, "not a read-writabledirectory: %s", ENOTDIR},
    {"file-nowarn", "file", TRUE, FALSE, nullptr, ENOTDIR},
    {"link-to-file", "link-file", FALSE, FALSE, "not a read-writabledirectory: %s", ENOTDIR},
    {"under-file", "file/sub", FALSE, FALSE, "failed to create %s: Not a directory", ENOTDIR},
    {"under-file-nowarn", "file/sub", TRUE, FALSE, nullptr, ENOTDIR},
};

static void
test_create_dir(gconstpointer data)
{
	const auto& row = *static_cast<const CreateDirRow*>(data);
	TmpDir tmp;
	populate(tmp);
	const auto path = tmp / row.entry;

	if (row.warning) {
		// The row's warning is itself the format, with the path as its one argument, because the
		// test directory is known only at run time.
		g_autofree char* msg = g_strdup_printf(row.warning, path.c_str());
		expect_warning(msg);
	}
	// No row expects this value, so a failure that leaves errno alone is caught.
	errno = ENOTTY; // what an earlier call may have left
	g_assert_cmpint(vek_util_create_dir_maybe(path.c_str(), kDirMode, row.nowarn), ==,
			row.expected);
	// Checked before the calls below, which may change errno.
	if (!row.expected)
		g_assert_cmpint(errno, ==, row.error);
	g_test_assert_expected_messages();

	if (row.expected)
		g_assert_true(vek_util_check_dir(path.c_str(), TRUE, TRUE));
}

static void
test_create_dir_parents_mode()
{
	TmpDir tmp;
	g_assert_true(vek_util_create_dir_maybe((tmp / "a/b/c").c_str(), kDirMode, FALSE));
	// Parents made along the way must get the requested mode too, not a default of their own.
	for (const char* part : {"a", "a/b", "a/b/c"})
		assert_dir_with_mode(tmp / part, kDirMode);
}

static void
test_create_dir_existing_unchanged()
{
	TmpDir tmp;
	populate(tmp);
	// g_mkdir's mode went through the umask, so the directory gets a known mode here. The call
	// below asks for a different one, 0700, and 0755 must survive it.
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
		// Each round needs the name to be free. The first finds nothing to remove, and the second
		// removes the file that the first left behind.
		g_unlink(path.c_str());
		// Has to come after g_unlink, which leaves its own errno when there is no file.
		errno = EINVAL; // cleared by the call
		const int fd = vek_util_create_writeable_fd(path.c_str(), kFileMode, overwrite);
		g_assert_cmpint(fd, >=, 0);
		g_assert_cmpint(errno, ==, 0);
		// Writing shows that the descriptor is really open for output, and the three bytes are
		// counted again through the path below.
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

	// A refused call must not open the file in a way that empties it, which is why the content is
	// read back afterwards.
	g_assert_cmpint(vek_util_create_writeable_fd(path.c_str(), kFileMode, FALSE), ==, -1);
	g_assert_cmpint(errno, ==, EEXIST);
	const auto content = read_file(path);
	g_assert_cmpstr(content.c_str(), ==, "content"); // untouched

	const int fd = vek_util_create_writeable_fd(path.c_str(), kFileMode, TRUE);
	g_assert_cmpint(fd, >=, 0);
	// The seven bytes of the old content are gone as soon as the file is opened, before anything
	// is written.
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
		// Following the dangling link would create nosuch and succeed, so the link itself has to
		// count as an existing entry. For the fifo, an open for writing could wait for a reader;
		// the refusal has to come first.
		g_assert_cmpint(vek_util_create_writeable_fd((tmp / entry).c_str(), kFileMode, FALSE),
				==, -1);
		g_assert_cmpint(errno, ==, EEXIST);
	}
	// overwrite lifts the refusal of existing names, but a directory still cannot be opened for
	// writing, so the errno is a different one.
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
	// The relative rows are looked up from here.
	CwdGuard cwd{tmp.path()};
	g_assert_cmpint(vek_util_is_local_file(tmp.place(row.path).c_str()), ==, row.expected);
}

// Only regular files, directories and links get a type of their own. A fifo and a device give
// DT_UNKNOWN just as a failed call does, and failure is what tells the two apart.
struct DtypeRow {
	const char* name;
	const char* path; // "@" for the test directory
	gboolean use_lstat;
	guint8 expected;
	int failure; // the errno of a failed status call, 0: none
};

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
		// The warning names the call that failed: the row missing expects "stat failed on" and
		// missing-lstat expects "lstat failed on", each followed by the path and the system's text
		// for the error.
		g_autofree char* msg = g_strdup_printf("%sstat failed on %s: %s",
						       row.use_lstat ? "l" : "", path.c_str(),
						       strerror(row.failure));
		expect_warning(msg);
	}
	// Rows without a failure set no expectation, so a warning for the fifo or the device would end
	// the test.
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

static const NullArgRow null_arg_rows[] = {
    {"is-local-file", "vek_util_is_local_file", "path",
     [] { return vek_util_is_local_file(nullptr) == FALSE; }},
    {"canonicalize", "vek_canonicalize_filename", "filename",
     [] {
	     g_autofree char* canon = vek_canonicalize_filename(nullptr, nullptr);
	     return canon == nullptr;
     }},
    {"canonicalize-relative-to", "vek_canonicalize_filename", "filename",
     [] {
	     // A usable base directory does not make up for the missing filename.
	     g_autofree char* canon = vek_canonicalize_filename(nullptr, "/base");
	     return canon == nullptr;
     }},
};

// A null relative_to means that a relative filename is taken from the current directory.
struct CanonRow {
	const char* name;
	const char* filename;
	const char* relative_to;
	const char* expected; // a leading "$CWD" stands for the current directory
};

// The work is done on the text alone: a double dot drops the name before it without asking whether
// that name is a link or exists. Exactly two leading slashes are kept, while three or more become
// one, and climbing above the root stays at the root. relative_to is cleaned up in the same way,
// so x below /base//dir/../ gives /base/x.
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
	// $CWD is filled in when the row runs, in the same directory that the library will ask for.
	const auto expected{Vek::with_cwd(row.expected)};
	g_autofree char* got = vek_canonicalize_filename(row.filename, row.relative_to);
	g_assert_cmpstr(got, ==, expected.c_str());
}

static void
test_canonicalize_relative_to_not_absolute()
{
	if (!g_test_undefined())
		return;
	// Refused before anything else, also for an absolute filename.
	for (const char* filename : {"x", "/a/b"}) {
		// GLib's report quotes the failed condition as it is spelled in the source, so this text
		// has to match it down to the blanks.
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
	// The size makes repeated work show: moving the rest of the text at each dropped dot would
	// copy about 1,000,000 times 1 MB, or 10^12 bytes. There is no time limit here, so such a
	// slowdown would appear as a test that does not finish.
	constexpr size_t components = 1000000;
	std::string dots{"/"}, names;
	for (size_t i = 0; i != components; ++i) {
		dots += "./";
		names += "/a/..";
	}
	g_autofree char* dropped = vek_canonicalize_filename(dots.c_str(), nullptr);
	g_assert_cmpstr(dropped, ==, "/");
	// Every a is taken back by the double dot after it, so the result never holds more than one
	// name and ends as /x.
	g_autofree char* climbed = vek_canonicalize_filename((names + "/x").c_str(), nullptr);
	g_assert_cmpstr(climbed, ==, "/x");
}

int
main(int argc, char* argv[])
{
	// Must come before the tests are added. It also reads the arguments by which a subprocess
	// learns which test to run.
	g_test_init(&argc, &argv, nullptr);

	// A row's name becomes the last part of its test path, and GLib stops at a duplicate path, so
	// names must be unique within a table. They must also differ from tests added under the same
	// prefix, such as length or null here.
	Vek::add_rows("/vek-util/dir-expand", expand_rows, test_dir_expand);
	Vek::add_rows("/vek-util/dir-expand/crash", crash_rows, test_dir_expand_crash);
	g_test_add_func("/vek-util/dir-expand/length", test_dir_expand_length);
	g_test_add_func("/vek-util/dir-expand/assignment", test_dir_expand_assignment);
	g_test_add_func("/vek-util/dir-expand/nesting", test_dir_expand_nesting);
	g_test_add_func("/vek-util/dir-expand/pattern-bound", test_dir_expand_pattern_bound);
	g_test_add_func("/vek-util/dir-expand/null", test_dir_expand_null);
	Vek::add_rows("/vek-util/cache-dir", cache_dir_rows, test_cache_dir);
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
	Vek::add_rows("/vek-util/null-argument", null_arg_rows, test_null_argument);
	g_test_add_func("/vek-util/canonicalize/relative-to-not-absolute",
			test_canonicalize_relative_to_not_absolute);
	g_test_add_func("/vek-util/canonicalize/long-path", test_canonicalize_long_path);

	// The tests run only now, reading their rows through the stored addresses. A result other than
	// 0 becomes the exit status, which is also how a parent sees that its subprocess failed.
	return g_test_run();
}
