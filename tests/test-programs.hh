// For tests that run other programs (compilers, installers, man, bash):
// running a command line with a changed environment, files as text, and
// text as lines or shell words.
#ifndef VEK_TEST_PROGRAMS_HH__
#define VEK_TEST_PROGRAMS_HH__

#include <string>
#include <vector>

#include <glib.h>

namespace VekTest {

using Argv = std::vector<std::string>;

// What a program gave: its standard output and error, its exit status (-1
// when a signal ended it) and whether that was 0.
struct Ran {
	std::string out;
	std::string err;
	int status;
	bool ok;
};

// The value of the environment variable name, which the test's meson
// definition sets; the test stops when it is missing.
inline std::string
env(const char* name)
{
	const char* value = g_getenv(name);
	if (!value)
		g_error("%s is not set; run this test through meson test", name);
	return value;
}

// Runs argv (looked up in PATH) with the environment changed by env_vars,
// each "NAME=VALUE". A failure is logged with the command and its error
// output, so that the test's log shows why.
inline Ran
run(const Argv& argv, const Argv& env_vars = {})
{
	std::vector<char*> args;
	for (const auto& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	g_auto(GStrv) envp = g_get_environ();
	for (const auto& var : env_vars) {
		const auto eq = var.find('=');
		envp = g_environ_setenv(envp, var.substr(0, eq).c_str(),
		                        var.substr(eq + 1).c_str(), TRUE);
	}
	g_autofree char* out = nullptr;
	g_autofree char* err = nullptr;
	int wait_status = 0;
	g_autoptr(GError) error = nullptr;
	g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
	             &out, &err, &wait_status, &error);
	g_assert_no_error(error);
	g_autoptr(GError) exit_error = nullptr;
	int status = 0;
	if (!g_spawn_check_wait_status(wait_status, &exit_error)) {
		status = g_error_matches(exit_error, G_SPAWN_EXIT_ERROR, exit_error->code)
			? exit_error->code : -1;
		g_autofree char* command = g_strjoinv(" ", args.data());
		g_test_message("%s: %s\n%s", command, exit_error->message, err);
	}
	return {out, err, status, status == 0};
}

inline std::string
read_file(const std::string& path)
{
	g_autofree char* text = nullptr;
	g_autoptr(GError) error = nullptr;
	g_file_get_contents(path.c_str(), &text, nullptr, &error);
	g_assert_no_error(error);
	return text;
}

inline void
write_file(const std::string& path, const std::string& text)
{
	g_autoptr(GError) error = nullptr;
	g_file_set_contents(path.c_str(), text.c_str(), -1, &error);
	g_assert_no_error(error);
}

// The lines of text, without their line feeds.
inline std::vector<std::string>
lines_of(const std::string& text)
{
	std::vector<std::string> lines;
	for (size_t at = 0, end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(at, end - at));
	}
	return lines;
}

// The words of a shell-quoted string, such as a compiler command or the
// flags of pkg-config; none for an empty or unbalanced one.
inline Argv
words_of(const std::string& text)
{
	Argv words;
	int argc = 0;
	char** argv = nullptr;
	if (g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr)) {
		words.assign(argv, argv + argc);
		g_strfreev(argv);
	}
	return words;
}

} // namespace VekTest

#endif /* VEK_TEST_PROGRAMS_HH__ */
