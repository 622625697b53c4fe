// Drives Debian's neomutt under tmux over a results folder of vek find:
// the matches show, a message opens, a flag set there reaches the original
// file and the index after the carry-back. Skips without neomutt or tmux.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

namespace {

// Polls of the screen before giving up on a text, 50 ms apart: a minute,
// far beyond what a loaded machine takes, and never a measure of speed.
constexpr unsigned MaxPolls = 1200;
constexpr gulong PollMicroseconds = 50000;
// A fixed terminal, so that the screen does not depend on the caller's.
constexpr const char* Columns = "120";
constexpr const char* Rows = "30";

struct Scratch {
	Scratch()
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-neomutt-XXXXXX", &err);
		g_assert_no_error(err);
		dir = made;
	}
	~Scratch() { VekTest::run({"rm", "-rf", dir}); }
	std::string dir;
};

struct Message {
	const char* file; // below the Maildir
	const char* subject;
	const char* body;
};

const Message messages[] = {
	{"cur/1001.host:2,S", "Budget for the boat trip", "The budget is sixty pounds."},
	{"cur/1002.host:2,S", "Lunch on Friday", "Shall we meet at noon?"},
	{"cur/1003.host:2,S", "Budget review", "The review moves to Monday."},
};

std::string
message_text(const Message& message, int n)
{
	return "From: Alice <alice@example.org>\nTo: bob@example.org\nDate: Mon, " +
	       std::to_string(n + 1) + " Jul 2024 10:00:00 +0000\nMessage-ID: <" +
	       std::to_string(n) + "@example.org>\nSubject: " + message.subject + "\n\n" +
	       message.body + "\n";
}

// A tmux server of the test's own, on a socket in the scratch directory.
class Tmux {
public:
	explicit Tmux(const std::string& dir) : socket_{dir + "/tmux.sock"} {}
	~Tmux() { VekTest::run({"tmux", "-S", socket_, "kill-server"}); }

	bool start(const VekTest::Argv& command)
	{
		VekTest::Argv argv{"tmux", "-S", socket_, "-f",    "/dev/null", "new-session", "-d",
		                   "-s",   "t",  "-x",    Columns, "-y",        Rows};
		argv.insert(argv.end(), command.begin(), command.end());
		return VekTest::run(argv).ok;
	}
	void keys(const VekTest::Argv& keys)
	{
		VekTest::Argv argv{"tmux", "-S", socket_, "send-keys", "-t", "t"};
		argv.insert(argv.end(), keys.begin(), keys.end());
		g_assert_true(VekTest::run(argv).ok);
	}
	std::string screen()
	{
		return VekTest::run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "t"}).out;
	}
	bool running()
	{
		return VekTest::run({"tmux", "-S", socket_, "has-session", "-t", "t"}).ok;
	}
	// Waits until the screen shows text; the screen on failure.
	void wait_for(const std::string& text)
	{
		std::string shown;
		for (unsigned poll = 0; poll != MaxPolls; ++poll) {
			shown = screen();
			if (shown.find(text) != std::string::npos)
				return;
			g_usleep(PollMicroseconds);
		}
		g_test_message("the screen:\n%s", shown.c_str());
		g_error("neomutt never showed '%s'", text.c_str());
	}
	void wait_for_end()
	{
		for (unsigned poll = 0; poll != MaxPolls && running(); ++poll)
			g_usleep(PollMicroseconds);
		g_assert_false(running());
	}

private:
	std::string socket_;
};

VekTest::Ran
run_vek(const VekTest::Argv& args)
{
	VekTest::Argv argv{VekTest::env("VEK")};
	argv.insert(argv.end(), args.begin(), args.end());
	return VekTest::run(argv, {"TZ=UTC"});
}

void
test_flag_in_neomutt()
{
	for (const char* program : {"neomutt", "tmux"}) {
		g_autofree char* found = g_find_program_in_path(program);
		if (!found) {
			g_autofree char* why = g_strdup_printf("%s is not installed", program);
			g_test_skip(why);
			return;
		}
	}
	Scratch scratch;
	const auto mail = scratch.dir + "/mail";
	const auto home = scratch.dir + "/home";
	const auto results = scratch.dir + "/results";
	for (const char* dir : {"/mail/cur", "/mail/new", "/mail/tmp", "/home"})
		g_assert_cmpint(g_mkdir_with_parents((scratch.dir + dir).c_str(), 0700), ==, 0);
	for (size_t i = 0; i != G_N_ELEMENTS(messages); ++i)
		VekTest::write_file(mail + "/" + messages[i].file,
		                    message_text(messages[i], static_cast<int>(i)));
	const auto db = "--db=" + scratch.dir + "/db";
	g_assert_true(run_vek({"index", "--quiet", "--maildir=" + mail, db}).ok);
	g_assert_true(run_vek({"find", db, "--output-folder=" + results, "subject:budget"}).ok);

	// A private configuration: no user's or system's muttrc, no caches.
	const auto rc = home + "/neomuttrc";
	VekTest::write_file(rc, "set mbox_type=Maildir\n"
	                        "set folder=\"" +
	                                results +
	                                "\"\n"
	                                "set spoolfile=\"" +
	                                results +
	                                "\"\n"
	                                "set sort=date\n"
	                                "set wait_key=no\n"
	                                "set quit=yes\n"
	                                "set header_cache=\"\"\n"
	                                "set mailcap_path=/dev/null\n"
	                                "set help=no\n");
	Tmux tmux{scratch.dir};
	if (!tmux.start({"env", "HOME=" + home, "TERM=xterm", "LC_ALL=C.UTF-8", "neomutt", "-n",
	                 "-F", rc, "-f", results})) {
		g_test_skip("tmux cannot start a session here");
		return;
	}
	// Both budget messages, and not the lunch.
	tmux.wait_for("Budget review");
	tmux.wait_for("Budget for the boat trip");
	g_assert_true(tmux.screen().find("Lunch") == std::string::npos);
	// Newest last: the review. Open it, back to the list, flag it, quit.
	tmux.keys({"*"}); // the last entry
	tmux.keys({"Enter"});
	tmux.wait_for("The review moves to Monday.");
	tmux.keys({"q"});
	tmux.wait_for("Budget for the boat trip");
	tmux.keys({"F"});
	tmux.keys({"q"});
	tmux.wait_for_end();

	const auto ran = run_vek({"find", db, "--sync-flags=" + results});
	g_assert_cmpstr(ran.err.c_str(), ==, "");
	g_assert_true(ran.ok);
	const auto flagged = mail + "/cur/1003.host:2,FS";
	g_assert_true(g_file_test(flagged.c_str(), G_FILE_TEST_IS_REGULAR));
	const auto found = run_vek({"find", db, "--format=path", "flag:flagged"});
	g_assert_true(found.ok);
	const auto expected = flagged + "\n";
	g_assert_cmpstr(found.out.c_str(), ==, expected.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/neomutt/flag", test_flag_in_neomutt);
	return g_test_run();
}
