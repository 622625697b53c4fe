// What the tests of vek-query share: running the program (its path is in
// VEK_QUERY) with arguments, standard input and environment, and taking
// what it writes and its exit status.
#ifndef TEST_VEK_QUERY_RUN_HH__
#define TEST_VEK_QUERY_RUN_HH__

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

namespace VekQueryTest {

// Exit statuses of vek-query.
constexpr int ExitOk = 0;
constexpr int ExitInternalError = 1;
constexpr int ExitTrouble = 2;

// Environment variables to set, "NAME=VALUE" each.
using Env = std::vector<std::string>;

// A file in the temporary directory, removed with the object.
struct TempFile {
	TempFile()
	{
		GError* err{nullptr};
		fd = g_file_open_tmp("test-vek-query-XXXXXX", &path, &err);
		g_assert_no_error(err);
	}
	TempFile(const TempFile&) = delete;
	~TempFile()
	{
		close(fd);
		g_unlink(path);
		g_free(path);
	}

	// Fills the file with text and rewinds it, to serve as standard input.
	void fill(const std::string& text) const
	{
		g_assert_cmpint(write(fd, text.data(), text.size()), ==,
		                static_cast<gssize>(text.size()));
		g_assert_cmpint(lseek(fd, 0, SEEK_SET), ==, 0);
	}

	std::string contents() const
	{
		g_autofree gchar* text{nullptr};
		gsize len{0};
		GError* err{nullptr};
		g_file_get_contents(path, &text, &len, &err);
		g_assert_no_error(err);
		return {text, len};
	}

	int fd{-1};
	gchar* path{nullptr};
};

struct Result {
	std::string out;
	std::string err;
	int status;
};

inline const char*
program_path()
{
	const char* program = g_getenv("VEK_QUERY");
	g_assert_nonnull(program);
	return program;
}

// The test's environment with env set in it; free with g_strfreev.
inline gchar**
environment_with(const Env& env)
{
	gchar** envp = g_get_environ();
	for (const auto& setting : env) {
		const auto equals = setting.find('=');
		envp = g_environ_setenv(envp, setting.substr(0, equals).c_str(),
		                        setting.c_str() + equals + 1, TRUE);
	}
	return envp;
}

// vek-query's argument vector; the strings stay args'.
inline std::vector<const char*>
argv_of(const std::vector<std::string>& args)
{
	std::vector<const char*> argv{program_path()};
	for (const auto& arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);
	return argv;
}

// Runs vek-query with args and env, its standard input read from stdin_fd
// and its standard output written to stdout_fd (a file of ours when -1).
inline Result
run_with_fds(const std::vector<std::string>& args, int stdin_fd,
             int stdout_fd = -1, const Env& env = {})
{
	auto argv{argv_of(args)};
	g_auto(GStrv) envp = environment_with(env);
	TempFile out, err;
	GPid pid;
	GError* error{nullptr};
	g_spawn_async_with_pipes_and_fds(
		nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
		stdin_fd, stdout_fd < 0 ? out.fd : stdout_fd, err.fd, nullptr, nullptr,
		0, &pid, nullptr, nullptr, nullptr, &error);
	g_assert_no_error(error);

	int wait_status{0};
	g_assert_cmpint(waitpid(pid, &wait_status, 0), ==, pid);
	g_spawn_close_pid(pid);
	g_assert_true(WIFEXITED(wait_status));
	return {out.contents(), err.contents(), WEXITSTATUS(wait_status)};
}

inline Result
run(const std::vector<std::string>& args, const std::string& input = "",
    const Env& env = {})
{
	TempFile in;
	in.fill(input);
	return run_with_fds(args, in.fd, -1, env);
}

// The parser's internal errors start with its source line, which moves as
// the parser changes; "error: N: BUG: " stands for any line.
inline std::string
mask_line_numbers(const std::string& text)
{
	g_autoptr(GRegex) rx = g_regex_new("^error: [0-9]+: BUG: ", G_REGEX_MULTILINE,
	                                   GRegexMatchFlags(0), nullptr);
	g_autofree gchar* masked = g_regex_replace_literal(
		rx, text.c_str(), static_cast<gssize>(text.size()), 0, "error: N: BUG: ",
		GRegexMatchFlags(0), nullptr);
	return masked;
}

} // namespace VekQueryTest

#endif /* TEST_VEK_QUERY_RUN_HH__ */
