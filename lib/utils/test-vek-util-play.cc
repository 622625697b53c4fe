// Tests of the support library vek-util: feature queries, the program
// lookup in PATH and the play program.
#include <cstdio>

#include "test-vek-util.hh"

static void
make_program(const std::string& path)
{
	write_file(path, "#!/bin/sh\nexit 0\n", 0755);
}

struct SupportsRow {
	const char* name;
	int feature;
	gboolean with_gnuplot; // a gnuplot in PATH
	gboolean expected;
};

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
	g_assert_true(vek_util_program_in_path((tmp / "bin/tool").c_str()));
	g_assert_false(vek_util_program_in_path("nosuch-tool"));
	g_assert_false(vek_util_program_in_path("sh")); // not in this PATH
	g_assert_false(vek_util_program_in_path(""));

	// No default path in place of an unset PATH.
	EnvGuard unset{"PATH", nullptr};
	g_assert_false(vek_util_program_in_path("sh"));
	g_assert_true(vek_util_program_in_path("/bin/sh"));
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
    "PATH=/usr/bin:/bin\n" // for mv, whatever PATH the test gave the library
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
	const gint64 deadline = g_get_monotonic_time() + kPlayWaitUsec;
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
	TmpDir tmp;
	std::string log{tmp / "play.log"};
	CwdGuard cwd{tmp.path()};
	EnvGuard program{"VEK_PLAY_PROGRAM", make_script()};
	EnvGuard logvar{"VEK_TEST_PLAY_LOG", log};

	std::string make_script()
	{
		write_file(tmp / "play.sh", play_script, 0755);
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
	g_assert_true(wait_for_file(fix.log));

	g_auto(GStrv) lines = g_strsplit(read_file(fix.log).c_str(), "\n", -1);
	g_assert_cmpuint(g_strv_length(lines), ==, 4); // count, argument, ids, ""
	g_assert_cmpstr(lines[0], ==, "1");
	const auto expected = fix.tmp.place(row.expected);
	g_assert_cmpstr(lines[1], ==, expected.c_str());

	// A session of its own (the program leads it), without a terminal.
	unsigned long pid{}, sid{}, tty{};
	g_assert_cmpint(sscanf(lines[2], "%lu %lu %lu", &pid, &sid, &tty), ==, 3);
	g_assert_cmpuint(sid, ==, pid);
	g_assert_cmpuint(sid, !=, static_cast<unsigned long>(getsid(0)));
	g_assert_cmpuint(tty, ==, 0);
}

// A non-local argument that begins with "-" is no file and no URL, nor is
// an empty one.
static void
test_play_dash_remote()
{
	PlayFixture fix;
	for (const char* path : {"-x", "--version", "-", ""}) {
		GError* err{};
		g_assert_false(vek_util_play(path, TRUE, TRUE, &err));
		g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_INVALID_NAME);
		g_autofree char* msg = g_strdup_printf("not a file or URL: '%s'", path);
		g_assert_cmpstr(err->message, ==, msg);
		g_clear_error(&err);
	}
	g_assert_false(g_file_test(fix.log.c_str(), G_FILE_TEST_EXISTS)); // nothing started
}

struct LookupRow {
	const char* name;
	const char* path;    // PATH, each "@" the test directory; nullptr: unset
	const char* program; // VEK_PLAY_PROGRAM, a leading "@" as above; nullptr: unset
	bool found;
};

// Run in the test directory, which holds play.sh, xdg-open and bin/player,
// all the play script. A bare name is looked up in the absolute entries of
// PATH alone: an empty or relative entry would name the current directory,
// where anyone may have left a program of that name.
static const LookupRow lookup_rows[] = {
    {"path-unset-default", nullptr, nullptr, false}, // not ./xdg-open
    {"path-unset-bare-name", nullptr, "play.sh", false},
    {"empty-entry", "/nonexistent::/nonexistent2", "play.sh", false},
    {"leading-empty-entry", ":/nonexistent", nullptr, false},
    {"trailing-empty-entry", "/nonexistent:", "play.sh", false},
    {"empty-path", "", "play.sh", false},
    {"dot-entry", ".", "play.sh", false},
    {"relative-entry", "bin", "player", false},
    {"absolute-entry", "@/bin", "player", true},
    {"absolute-entry-default", "@", nullptr, true},
    {"relative-then-absolute", "bin:@/bin", "player", true},
    {"relative-program-path", nullptr, "./play.sh", true}, // as it is given
    {"relative-program-path-subdir", nullptr, "bin/player", true},
    {"absolute-program-path", nullptr, "@/play.sh", true},
    {"program-path-missing", "@/bin", "./nosuch", false},
    {"program-path-directory", "@", "./bin", false},
    {"empty-program", "@/bin", "", false},
};

// text with every "@" replaced by the test directory.
static std::string
placed(const TmpDir& tmp, const char* text)
{
	std::string result;
	for (const char* kar = text; *kar; ++kar)
		result += *kar == '@' ? tmp.path() : std::string(1, *kar);
	return result;
}

static void
test_play_lookup(gconstpointer data)
{
	const auto& row = *static_cast<const LookupRow*>(data);
	PlayFixture fix;
	g_assert_cmpint(g_mkdir((fix.tmp / "bin").c_str(), 0755), ==, 0);
	write_file(fix.tmp / "bin/player", play_script, 0755);
	write_file(fix.tmp / "xdg-open", play_script, 0755);
	EnvGuard path{"PATH", row.path ? placed(fix.tmp, row.path).c_str() : nullptr};
	EnvGuard program{"VEK_PLAY_PROGRAM",
			 row.program ? fix.tmp.place(row.program).c_str() : nullptr};
	const auto prog = row.program ? fix.tmp.place(row.program) : std::string{"xdg-open"};

	g_assert_cmpint(vek_util_program_in_path(prog.c_str()), ==, row.found);
	GError* err{};
	if (!row.found) {
		g_assert_false(vek_util_play("track.ogg", TRUE, TRUE, &err));
		g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
		const auto msg = "cannot find '" + prog + "' in path";
		g_assert_cmpstr(err->message, ==, msg.c_str());
		g_clear_error(&err);
		return;
	}
	g_assert_true(vek_util_play("track.ogg", TRUE, TRUE, &err));
	g_assert_no_error(err);
	g_assert_true(wait_for_file(fix.log));
	g_auto(GStrv) lines = g_strsplit(read_file(fix.log).c_str(), "\n", -1);
	g_assert_cmpstr(lines[1], ==, "track.ogg");
}

static void
test_play_preconditions()
{
	if (!g_test_undefined())
		return;
	PlayFixture fix;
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
		g_assert_no_error(err);
	}
	g_assert_false(g_file_test(fix.log.c_str(), G_FILE_TEST_EXISTS));
}

static void
test_play_not_in_path()
{
	PlayFixture fix;
	EnvGuard program{"VEK_PLAY_PROGRAM", "no-such-player-%s"};
	GError* err{};
	g_assert_false(vek_util_play("track.ogg", TRUE, TRUE, &err));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'no-such-player-%s' in path");
	g_clear_error(&err);

	// An error the caller already has is kept.
	g_set_error(&err, G_FILE_ERROR, G_FILE_ERROR_NOENT, "earlier");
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
	EnvGuard path{"PATH", fix.tmp / "bin"};
	GError* err{};
	g_assert_false(vek_util_play("https://example.org/a.ogg", FALSE, TRUE, &err));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'xdg-open' in path");
	g_clear_error(&err);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	Vek::add_rows("/vek-util/supports", supports_rows, test_supports);
	g_test_add_func("/vek-util/program-in-path", test_program_in_path);
	g_test_add_func("/vek-util/program-in-path/null", test_program_in_path_null);
	Vek::add_rows("/vek-util/play", play_rows, test_play);
	g_test_add_func("/vek-util/play/dash-remote", test_play_dash_remote);
	g_test_add_func("/vek-util/play/preconditions", test_play_preconditions);
	g_test_add_func("/vek-util/play/not-in-path", test_play_not_in_path);
	g_test_add_func("/vek-util/play/default-program", test_play_default_program);
	Vek::add_rows("/vek-util/play/lookup", lookup_rows, test_play_lookup);

	return g_test_run();
}
