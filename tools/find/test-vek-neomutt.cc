// Drives Debian's neomutt (and mutt) under tmux over a results folder of
// vek find: the matches show, a message opens, a flag set there reaches the
// original file and the index after the carry-back. Skips without the
// client or tmux.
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
	const char* from;
	const char* subject;
	const char* reply_to; // the Message-ID it answers, or ""
	const char* body;
};

// A thread of three, whose middle message alone says "budget", and a
// message of its own.
const Message messages[] = {
	{"cur/1001.host:2,S", "Alice <alice@example.org>", "Boat trip", "",
         "Shall we sail on Saturday?"},
	{"cur/1002.host:2,S", "Bob <bob@example.org>", "Re: Boat trip", "0@example.org",
         "The budget is sixty pounds."},
	{"cur/1003.host:2,S", "Carol <carol@example.org>", "Re: Boat trip", "1@example.org",
         "Fine by me, see you at the harbour."},
	{"cur/1004.host:2,S", "Alice <alice@example.org>", "Lunch on Friday", "",
         "Shall we meet at noon?"},
};

std::string
message_text(const Message& message, int n)
{
	std::string references;
	for (int parent = 0; *message.reply_to && parent != n; ++parent)
		references += std::string{parent == 0 ? "" : " "} + "<" + std::to_string(parent) +
		              "@example.org>";
	std::string text = std::string{"From: "} + message.from +
	                   "\nTo: bob@example.org\nDate: Mon, " + std::to_string(n + 1) +
	                   " Jul 2024 10:00:00 +0000\nMessage-ID: <" + std::to_string(n) +
	                   "@example.org>\nSubject: " + message.subject + "\n";
	if (*message.reply_to)
		text += std::string{"In-Reply-To: <"} + message.reply_to +
		        ">\nReferences: " + references + "\n";
	return text + "\n" + message.body + "\n";
}

// A tmux server of the test's own, on a socket in the scratch directory.
class Tmux {
public:
	explicit Tmux(const std::string& dir) : socket_{dir + "/tmux.sock"} {}
	~Tmux() { stop(); }
	void stop() { VekTest::run({"tmux", "-S", socket_, "kill-server"}); }
	// Fails the test, ending neomutt first: a failed assertion aborts, and
	// the destructor would not run.
	[[noreturn]] void fail(const std::string& why)
	{
		g_test_message("the screen:\n%s", screen().c_str());
		stop();
		g_error("%s", why.c_str());
	}
	void check(bool holds, const char* what)
	{
		if (!holds)
			fail(std::string{"not so: "} + what);
	}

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
		check(VekTest::run(argv).ok, "tmux sent the keys");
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
		for (unsigned poll = 0; poll != MaxPolls; ++poll) {
			if (screen().find(text) != std::string::npos)
				return;
			g_usleep(PollMicroseconds);
		}
		fail("neomutt never showed '" + text + "'");
	}
	void wait_for_end()
	{
		for (unsigned poll = 0; poll != MaxPolls && running(); ++poll)
			g_usleep(PollMicroseconds);
		check(!running(), "neomutt ended");
	}

private:
	std::string socket_;
};

// The neomuttrc lines of doc/neomutt.md's macros: the test runs what the
// guide tells people to write.
std::string
documented_macros()
{
	g_autofree char* path = g_build_filename(g_getenv("G_TEST_SRCDIR"), "doc", "neomutt.md",
	                                         nullptr);
	const auto doc = VekTest::read_file(path);
	const auto start = doc.find("\nset my_vek_results");
	const auto end = doc.find("\n```", start);
	g_assert_true(start != std::string::npos && end != std::string::npos);
	return doc.substr(start + 1, end - start);
}

bool
exists(const std::string& path)
{
	GStatBuf st;
	return g_lstat(path.c_str(), &st) == 0;
}

// Waits, as long as for a screen, until path exists.
void
wait_for_file(Tmux& tmux, const std::string& path)
{
	for (unsigned poll = 0; poll != MaxPolls && !exists(path); ++poll)
		g_usleep(PollMicroseconds);
	tmux.check(exists(path), path.c_str());
}

struct SessionRow {
	const char* name;
	const char* program; // neomutt or mutt
	// The addresses, the search and the carry-back through the guide's
	// lines from inside neomutt, else by vek find around a neomutt opened on the results.
	bool from_inside;
};

const SessionRow session_rows[] = {
	{"results-folder", "neomutt", false},
	{"macros", "neomutt", true},
	{"mutt-macros", "mutt", true},
};

void
test_session(gconstpointer data)
{
	const auto& row = *static_cast<const SessionRow*>(data);
	for (const char* program : {row.program, "tmux"}) {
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
	// Where the macros put it.
	const auto results = home + "/.cache/vek-results";
	for (const char* dir : {"/mail/cur", "/mail/new", "/mail/tmp", "/home/.cache"})
		g_assert_cmpint(g_mkdir_with_parents((scratch.dir + dir).c_str(), 0700), ==, 0);
	for (size_t i = 0; i != G_N_ELEMENTS(messages); ++i)
		VekTest::write_file(mail + "/" + messages[i].file,
		                    message_text(messages[i], static_cast<int>(i)));
	// The index where vek looks by default, as the macros rely on.
	const VekTest::Argv env{"TZ=UTC", "XDG_CACHE_HOME=" + home + "/.cache"};
	const auto vek = [&](VekTest::Argv args) {
		args.insert(args.begin(), VekTest::env("VEK"));
		return VekTest::run(args, env);
	};
	g_assert_true(vek({"index", "--quiet", "--maildir=" + mail}).ok);
	if (!row.from_inside)
		g_assert_true(
			vek({"find", "--entire-thread", "--output-folder=" + results, "budget"})
				.ok);

	// A private configuration: no user's or system's muttrc, no caches.
	const auto rc = home + "/neomuttrc";
	const auto opened = row.from_inside ? mail : results;
	VekTest::write_file(rc, "set mbox_type=Maildir\n"
	                        "set folder=\"" +
	                                opened +
	                                "\"\n"
	                                "set spoolfile=\"" +
	                                opened +
	                                "\"\n"
	                                "set wait_key=no\n"
	                                "set quit=yes\n"
	                                "set header_cache=\"\"\n"
	                                "set mailcap_path=/dev/null\n"
	                                "set help=no\n" +
	                                documented_macros());
	g_autofree char* vek_dir = g_path_get_dirname(VekTest::env("VEK").c_str());
	Tmux tmux{scratch.dir};
	if (!tmux.start({"env", "HOME=" + home, "TERM=xterm", "LC_ALL=C.UTF-8",
	                 "PATH=" + std::string{vek_dir} + ":" + g_getenv("PATH"), env[0], env[1],
	                 row.program, "-n", "-F", rc, "-f", opened})) {
		g_test_skip("tmux cannot start a session here");
		return;
	}
	if (row.from_inside) {
		tmux.wait_for("Lunch on Friday");
		// The people of the mail, through query_command.
		tmux.keys({"Q"});
		tmux.wait_for("Query:");
		tmux.keys({"alice", "Enter"});
		tmux.wait_for("alice@example.org");
		tmux.wait_for("bob@example.org");
		tmux.keys({"q"});
		tmux.wait_for("Lunch on Friday");
		tmux.keys({"F8"});
		tmux.wait_for("vek find:");
		tmux.keys({"budget", "Enter"});
		tmux.wait_for("vek-results [Msgs:3");
	}
	// The whole thread of the one match, in thread view, and not the lunch.
	tmux.wait_for("Boat trip");
	tmux.wait_for("Bob");
	tmux.wait_for("Carol");
	tmux.check(tmux.screen().find("Lunch") == std::string::npos, "no lunch in the thread");
	// The last reply is last: open it, back to the list, flag it.
	tmux.keys({"*"}); // the last entry
	tmux.keys({"Enter"});
	tmux.wait_for("see you at the harbour.");
	tmux.keys({"q"});
	tmux.wait_for("Boat trip");
	tmux.keys({"F"});
	const auto flagged = mail + "/cur/1003.host:2,FS";
	if (row.from_inside) {
		tmux.keys({"F9"});
		wait_for_file(tmux, flagged);
	}
	tmux.keys({"q"});
	tmux.wait_for_end();
	if (!row.from_inside) {
		const auto ran = vek({"find", "--sync-flags=" + results});
		g_assert_cmpstr(ran.err.c_str(), ==, "");
		g_assert_true(ran.ok);
	}
	g_assert_true(g_file_test(flagged.c_str(), G_FILE_TEST_IS_REGULAR));
	g_assert_false(exists(mail + "/cur/1003.host:2,S"));
	const auto found = vek({"find", "--format=path", "flag:flagged"});
	g_assert_true(found.ok);
	const auto expected = flagged + "\n";
	g_assert_cmpstr(found.out.c_str(), ==, expected.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/neomutt/session", session_rows, test_session);
	return g_test_run();
}
