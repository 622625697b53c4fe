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

	char** lines = g_strsplit(read_file(fix.log).c_str(), "\n", -1);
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
	g_strfreev(lines);
}

// A non-local argument that begins with "-" is no file and no URL.
static void
test_play_dash_remote()
{
	PlayFixture fix;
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

	return g_test_run();
}
