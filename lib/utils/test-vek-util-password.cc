// Tests of the support library vek-util: reading a password, from standard
// input when there is no terminal, and from a pseudo-terminal that a child
// process has for its controlling terminal, where the echo must come back
// whatever ends the prompt.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include "test-vek-util.hh"

/* Without a terminal */

struct PipeRow {
	const char* name;
	const char* input;    // on standard input; nullptr: standard input closed
	const char* expected; // nullptr: no password
	const char* warning;  // nullptr: none
};

static const PipeRow pipe_rows[] = {
    {"line", "s3cret\nnext\n", "s3cret", nullptr},
    {"blanks-kept", " s3 cret \n", " s3 cret ", nullptr},
    {"no-newline", "s3cret", "s3cret", nullptr},
    {"empty-line", "\n", "", nullptr}, // an empty password, not a failure
    {"end-of-input", "", nullptr, nullptr},
    {"read-error", nullptr, nullptr, "error: Bad file descriptor"},
};

// Standard input becomes a pipe that holds input, or is closed.
static void
feed_stdin(const char* input)
{
	if (!input) {
		g_assert_cmpint(close(STDIN_FILENO), ==, 0);
		return;
	}
	int fds[2];
	g_assert_cmpint(pipe(fds), ==, 0);
	const auto len = static_cast<ssize_t>(strlen(input));
	g_assert_cmpint(write(fds[1], input, static_cast<size_t>(len)), ==, len);
	close(fds[1]);
	g_assert_cmpint(dup2(fds[0], STDIN_FILENO), ==, STDIN_FILENO);
	close(fds[0]);
}

static void
test_read_password_pipe(gconstpointer data)
{
	const auto& row = *static_cast<const PipeRow*>(data);
	if (g_test_subprocess()) {
		// No controlling terminal: standard input, and the prompt on
		// standard error.
		g_assert_cmpint(setsid(), !=, -1);
		feed_stdin(row.input);
		if (row.warning)
			expect_warning(row.warning);
		g_autofree char* pass = vek_util_read_password("Password: ");
		g_test_assert_expected_messages();
		g_print("%s", pass ? pass : "(none)");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout(row.expected ? row.expected : "(none)");
	g_test_trap_assert_stderr("Password: "); // the prompt and nothing else
}

/* On a terminal */

// How long the child may take to show its prompt or to end: far more than
// it needs, and a bound so that a child that hangs fails the test.
constexpr int kPtyWaitMsec = 20 * 1000;

// A pseudo-terminal: the parent holds the master and a descriptor of the
// slave, so that the slave's settings can be read before and after the
// child that reads the password has it for its controlling terminal.
class Pty {
public:
	Pty()
	{
		master_ = posix_openpt(O_RDWR | O_NOCTTY);
		g_assert_cmpint(master_, >=, 0);
		g_assert_cmpint(grantpt(master_), ==, 0);
		g_assert_cmpint(unlockpt(master_), ==, 0);
		name_ = ptsname(master_);
		slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY);
		g_assert_cmpint(slave_, >=, 0);
	}
	~Pty()
	{
		close(slave_);
		close(master_);
	}
	Pty(const Pty&) = delete;
	Pty& operator=(const Pty&) = delete;

	int master() const { return master_; }
	const std::string& name() const { return name_; }

	bool echoes() const
	{
		struct termios settings;
		g_assert_cmpint(tcgetattr(slave_, &settings), ==, 0);
		return (settings.c_lflag & ECHO) != 0;
	}

	// Reads from the master until text has come; false on a timeout.
	bool wait_for(const std::string& text) const
	{
		std::string seen;
		while (seen.find(text) == std::string::npos) {
			struct pollfd pfd = {master_, POLLIN, 0};
			if (poll(&pfd, 1, kPtyWaitMsec) != 1)
				return false;
			char buf[256];
			const ssize_t len = read(master_, buf, sizeof(buf));
			if (len <= 0)
				return false;
			seen.append(buf, static_cast<size_t>(len));
		}
		return true;
	}

	void type(const std::string& text) const
	{
		const auto len = static_cast<ssize_t>(text.size());
		g_assert_cmpint(write(master_, text.data(), text.size()), ==, len);
	}

private:
	int master_{-1};
	int slave_{-1};
	std::string name_;
};

// Exit codes of the child that reads the password.
enum ChildExit {
	kReadIt = 0,         // read the expected password, handlers as before
	kNoTerminal = 10,    // could not take the terminal
	kWrongPassword = 11, // read something else
	kHandlerChanged = 12, // a signal handler was not put back
	kOwnHandlerRan = 42, // the handler the child had before the prompt
};

static void
exit_from_own_handler(int)
{
	_exit(kOwnHandlerRan);
}

enum class Action { Type, EndOfInput, Signal };

struct PtyRow {
	const char* name;
	bool own_handler; // the child has a handler of its own for sig
	Action action;
	const char* typed;    // for Action::Type
	int sig;              // for Action::Signal, and the handler to check
	const char* expected; // nullptr: no password
	int exit_code;        // -1: killed by sig
};

static const PtyRow pty_rows[] = {
    {"typed", false, Action::Type, "s3cret\n", SIGINT, "s3cret", kReadIt},
    {"typed-own-handler-kept", true, Action::Type, "s3cret\n", SIGINT, "s3cret", kReadIt},
    {"typed-own-sigterm-handler-kept", true, Action::Type, "pw\n", SIGTERM, "pw", kReadIt},
    {"end-of-input", false, Action::EndOfInput, nullptr, SIGINT, nullptr, kReadIt},
    {"sigint", false, Action::Signal, nullptr, SIGINT, nullptr, -1},
    {"sigterm", false, Action::Signal, nullptr, SIGTERM, nullptr, -1},
    {"sigint-own-handler", true, Action::Signal, nullptr, SIGINT, nullptr, kOwnHandlerRan},
    {"sigterm-own-handler", true, Action::Signal, nullptr, SIGTERM, nullptr, kOwnHandlerRan},
};

// The child: takes the terminal, reads the password and tells by its exit
// code how that went. Only async-signal-safe calls and _exit after fork,
// apart from the library call under test.
[[noreturn]] static void
read_on_terminal(const PtyRow& row, const Pty& pty)
{
	const int tty = open(pty.name().c_str(), O_RDWR);
	if (setsid() == -1 || tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
		_exit(kNoTerminal);
	if (row.own_handler)
		signal(row.sig, exit_from_own_handler);
	const auto before = signal(row.sig, SIG_DFL);
	signal(row.sig, before);

	g_autofree char* pass = vek_util_read_password("Password: ");
	if (g_strcmp0(pass, row.expected) != 0)
		_exit(kWrongPassword);
	if (signal(row.sig, SIG_DFL) != before)
		_exit(kHandlerChanged);
	_exit(kReadIt);
}

static bool
have_pty()
{
	const int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0)
		return false;
	close(master);
	return true;
}

static void
test_read_password_tty(gconstpointer data)
{
	const auto& row = *static_cast<const PtyRow*>(data);
	if (!have_pty()) {
		g_test_skip("no pseudo-terminals");
		return;
	}
	Pty pty;
	g_assert_true(pty.echoes());

	const pid_t child = fork();
	g_assert_cmpint(child, >=, 0);
	if (child == 0)
		read_on_terminal(row, pty);

	g_assert_true(pty.wait_for("Password: "));
	g_assert_false(pty.echoes()); // while the prompt waits
	switch (row.action) {
	case Action::Type:
		pty.type(row.typed);
		break;
	case Action::EndOfInput: {
		struct termios settings;
		g_assert_cmpint(tcgetattr(pty.master(), &settings), ==, 0);
		pty.type(std::string(1, static_cast<char>(settings.c_cc[VEOF])));
		break;
	}
	case Action::Signal:
		g_assert_cmpint(kill(child, row.sig), ==, 0);
		break;
	}

	int status{};
	g_assert_cmpint(waitpid(child, &status, 0), ==, child);
	if (row.exit_code < 0) {
		g_assert_true(WIFSIGNALED(status));
		g_assert_cmpint(WTERMSIG(status), ==, row.sig);
	} else {
		g_assert_true(WIFEXITED(status));
		g_assert_cmpint(WEXITSTATUS(status), ==, row.exit_code);
	}
	g_assert_true(pty.echoes()); // back, however the prompt ended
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

	Vek::add_rows("/vek-util/read-password/pipe", pipe_rows, test_read_password_pipe);
	Vek::add_rows("/vek-util/read-password/tty", pty_rows, test_read_password_tty);
	g_test_add_func("/vek-util/read-password/null", test_read_password_null);

	return g_test_run();
}
