// Tests of the support library vek-util: reading a password.
#include <cstring>

#include "test-vek-util.hh"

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
		g_assert_cmpint(write(fds[1], input, sizeof(input) - 1), ==, sizeof(input) - 1);
		close(fds[1]);
		g_assert_cmpint(dup2(fds[0], STDIN_FILENO), ==, STDIN_FILENO);
		close(fds[0]);

		// glibc's getpass keeps one static buffer: learn where it is.
		char* buffer = getpass("> ");
		g_assert_cmpstr(buffer, ==, "first");

		char* pass = vek_util_read_password("Password: ");
		g_assert_cmpstr(pass, ==, "s3cret");
#ifdef __GLIBC__
		static const char zeros[sizeof("s3cret")] = {};
		g_assert_cmpmem(buffer, sizeof(zeros), zeros, sizeof(zeros)); // wiped
#endif
		g_free(pass);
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
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/vek-util/read-password", test_read_password);
	g_test_add_func("/vek-util/read-password/null", test_read_password_null);

	return g_test_run();
}
