// For tests that run other programs (compilers, installers, man, bash):
// running a command line with a changed environment, files as text, text
// as lines or shell words, and a pseudo-terminal for a program to write to.
#ifndef VEK_TEST_PROGRAMS_HH__
#define VEK_TEST_PROGRAMS_HH__

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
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
// The bytes of a failed command that its log line shows.
inline constexpr size_t MaxLoggedCommand = 1000;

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
		// A test's log is read by people and by meson's TAP reader, which
		// takes a line of a query of thousands of words for a fault.
		std::string shown{command};
		if (shown.size() > MaxLoggedCommand)
			shown.replace(MaxLoggedCommand, std::string::npos, "...");
		g_test_message("%s: %s\n%s", shown.c_str(), exit_error->message, err);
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

// A pseudo-terminal: its other side is opened as well, for a program to
// write to. A machine may have none (a container without /dev/pts): then
// ok() is false and the test has been skipped, with the reason.
class Pty {
public:
	Pty()
	{
		const char* failed = open_both();
		if (!failed)
			return;
		g_autofree char* why = g_strdup_printf("no pseudo-terminal: %s: %s", failed,
		                                       g_strerror(errno));
		g_test_skip(why);
		close_slave();
		if (master_ >= 0)
			close(master_);
		master_ = -1;
	}
	Pty(const Pty&) = delete;
	Pty& operator=(const Pty&) = delete;
	~Pty()
	{
		close_slave();
		if (master_ >= 0)
			close(master_);
	}

	bool ok() const { return master_ >= 0; }
	// The side that the test reads.
	int master() const { return master_; }
	// The other side, and its name, for a program to open.
	int slave() const { return slave_; }
	const std::string& name() const { return name_; }
	// Once the program has its own copy of the other side: reading the
	// master then fails with EIO after what the program wrote.
	void close_slave()
	{
		if (slave_ >= 0)
			close(slave_);
		slave_ = -1;
	}

private:
	// The step that failed, with errno set, or nullptr.
	const char* open_both()
	{
		master_ = posix_openpt(O_RDWR | O_NOCTTY);
		if (master_ < 0)
			return "posix_openpt";
		if (grantpt(master_) != 0)
			return "grantpt";
		if (unlockpt(master_) != 0)
			return "unlockpt";
		char name[PATH_MAX];
		if (ptsname_r(master_, name, sizeof name) != 0)
			return "ptsname";
		name_ = name;
		slave_ = open(name, O_RDWR | O_NOCTTY);
		return slave_ < 0 ? name_.c_str() : nullptr;
	}

	int master_{-1};
	int slave_{-1};
	std::string name_;
};

// Runs this test program again for the tests at paths, where /dev/pts is
// hidden (an empty directory over it, in a mount namespace of their own),
// and checks that each skips for want of a terminal instead of failing.
// Skips itself where no mount namespace can be made.
inline void
check_skips_without_pts(const Argv& paths)
{
	g_autofree char* unshare = g_find_program_in_path("unshare");
	if (!unshare) {
		g_test_skip("no unshare to hide /dev/pts with");
		return;
	}
	g_autoptr(GError) error = nullptr;
	g_autofree char* self = g_file_read_link("/proc/self/exe", &error);
	g_assert_no_error(error);
	// The shell's exit status when it cannot hide the directory.
	constexpr int CannotHide = 77;
	const auto script = "mount -t tmpfs tmpfs /dev/pts || exit " + std::to_string(CannotHide) +
	                    "; exec \"$@\"";
	Argv argv{unshare, "--mount", "sh", "-c", script, "sh", self};
	for (const auto& path : paths)
		argv.insert(argv.end(), {"-p", path});
	const auto ran = run(argv);
	if (ran.status == CannotHide || ran.err.rfind("unshare:", 0) == 0) {
		g_autofree char* why = g_strdup_printf("cannot hide /dev/pts: %s", ran.err.c_str());
		g_test_skip(why);
		return;
	}
	g_assert_cmpint(ran.status, ==, 0);
	for (const auto& path : paths)
		if (ran.out.find(path + " # SKIP no pseudo-terminal: ") == std::string::npos)
			g_error("%s did not skip without /dev/pts:\n%s", path.c_str(),
			        ran.out.c_str());
}

} // namespace VekTest

#endif /* VEK_TEST_PROGRAMS_HH__ */
