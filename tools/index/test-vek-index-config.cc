// Tests of vek index under a configuration file, from outside: the Maildir
// and database it names, folders left out (and back in), the hooks, and
// --watch. Each test has a home of its own: HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME point into a scratch directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <xapian.h>

#include "test-programs.hh"
#include "test-support.hh"

using namespace VekTest;

namespace {

constexpr int ExitTrouble = 2;
// Bounds of the polls for what a watching run did: generous for a loaded
// machine, and no measure of speed (a run that is on time ends the poll).
constexpr int PollStepMs = 50;
constexpr int PollLimitMs = 60000;
// September 2020: long before any test runs.
constexpr time_t OldTime = 1600000000;

struct Home : Vek::ScratchDir {
	std::string operator/(const std::string& name) const { return path + "/" + name; }

	Home() : Vek::ScratchDir{"test-vek-index-config-XXXXXX"}
	{
		for (const char* dir :
		     {"config/vek/hooks", "cache", "mail/cur", "mail/new", "mail/tmp",
		      "mail/Trash/cur", "mail/Trash/new", "mail/Trash/tmp"})
			g_assert_cmpint(g_mkdir_with_parents((*this / dir).c_str(), 0700), ==, 0);
		deliver("mail", "one");
		deliver("mail", "two");
		deliver("mail/Trash", "gone");
	}

	// A message with a Message-ID of its own, delivered as a delivery
	// program does: written in tmp/, renamed into new/.
	void deliver(const char* folder, const std::string& name) const
	{
		const std::string text = "From: a@example.org\nSubject: " + name +
		                         "\nMessage-ID: <" + name +
		                         "@example.org>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n"
		                         "body of " +
		                         name + "\n";
		const std::string tmp = *this / (std::string{folder} + "/tmp/" + name);
		g_assert_true(g_file_set_contents(tmp.c_str(), text.c_str(), -1, nullptr));
		const std::string target = *this / (std::string{folder} + "/new/" + name);
		g_assert_cmpint(g_rename(tmp.c_str(), target.c_str()), ==, 0);
	}

	// Every directory of the Maildir made old, so that the next scan can
	// trust their stamps, as it trusts those of a Maildir left alone.
	void age_dirs() const
	{
		const struct timespec times[2] = {{OldTime, 0}, {OldTime, 0}};
		for (const char* dir : {"mail", "mail/cur", "mail/new", "mail/tmp", "mail/Trash",
		                        "mail/Trash/cur", "mail/Trash/new", "mail/Trash/tmp"})
			g_assert_cmpint(utimensat(AT_FDCWD, (*this / dir).c_str(), times, 0), ==,
			                0);
	}

	void configure(const std::string& text) const
	{
		g_assert_true(g_file_set_contents((*this / "config/vek/config").c_str(),
		                                  text.c_str(), -1, nullptr));
	}

	void hook(const char* name, const std::string& script, mode_t mode = 0700) const
	{
		const std::string file = *this / (std::string{"config/vek/hooks/"} + name);
		g_assert_true(g_file_set_contents(file.c_str(), script.c_str(), -1, nullptr));
		g_assert_cmpint(g_chmod(file.c_str(), mode), ==, 0);
	}

	Argv env() const
	{
		return {"HOME=" + path, "XDG_CONFIG_HOME=" + (*this / "config"),
		        "XDG_CACHE_HOME=" + (*this / "cache"), "MAILDIR="};
	}

	Ran index(Argv args = {}) const
	{
		Argv argv{VekTest::env("VEK"), "index", "--quiet"};
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv, env());
	}

	// The messages in the database at db ("": the default one), by subject.
	std::string subjects(const std::string& db = "") const
	{
		std::vector<std::string> found;
		try {
			Xapian::Database database{db.empty() ? *this / "cache/vek" : db};
			for (auto it = database.allterms_begin("S");
			     it != database.allterms_end("S"); ++it)
				found.push_back((*it).substr(1));
		} catch (const Xapian::Error&) {
			return "(no database)";
		}
		std::string text;
		for (const auto& subject : found)
			text += (text.empty() ? "" : " ") + subject;
		return text;
	}
};

struct PlaceRow {
	const char* name;
	const char* config; // $HOME stands for the home
	Argv args;
	Argv env; // more of the environment; $HOME as above
	int status;
	const char* err;      // a part of the error output; "" for none
	const char* db;       // where the index is, below the home
	const char* subjects; // what it holds
};

const PlaceRow place_rows[] = {
	{"maildir-from-file",
         "[database]\nmaildir=$HOME/mail\n",
         {},
         {},
         0,
         "",
         "cache/vek",
         "gone one two"},
	{"maildir-tilde", "[database]\nmaildir=~/mail/Trash\n", {}, {}, 0, "", "cache/vek", "gone"},
	{"option-beats-file",
         "[database]\nmaildir=$HOME/nowhere\n",
         {"--maildir=$HOME/mail/Trash"},
         {},
         0,
         "",
         "cache/vek",
         "gone"},
	{"environment-beats-file",
         "[database]\nmaildir=$HOME/nowhere\n",
         {},
         {"MAILDIR=$HOME/mail/Trash"},
         0,
         "",
         "cache/vek",
         "gone"},
	{"database-from-file",
         "[database]\nmaildir=$HOME/mail\npath=$HOME/elsewhere\n",
         {},
         {},
         0,
         "",
         "elsewhere",
         "gone one two"},
	{"database-option-beats-file",
         "[database]\nmaildir=$HOME/mail\npath=$HOME/elsewhere\n",
         {"--db=$HOME/mine"},
         {},
         0,
         "",
         "mine",
         "gone one two"},
	{"configured-maildir-missing",
         "[database]\nmaildir=$HOME/nowhere\n",
         {},
         {},
         ExitTrouble,
         "nowhere (database.maildir of the configuration): not a readable directory",
         "cache/vek",
         "(no database)"},
	{"bad-line",
         "[database]\nmaildir $HOME/mail\n",
         {},
         {},
         ExitTrouble,
         "config/vek/config:2: ",
         "cache/vek",
         "(no database)"},
	{"bad-value",
         "[maildir]\nsynchronize_flags=often\n",
         {"--maildir=$HOME/mail"},
         {},
         ExitTrouble,
         "config/vek/config:2: maildir.synchronize_flags is true or false",
         "cache/vek",
         "(no database)"},
	{"folders-left-out",
         "[index]\nexclude_folders=Trash\n",
         {"--maildir=$HOME/mail"},
         {},
         0,
         "",
         "cache/vek",
         "one two"},
	{"folders-left-out-by-path",
         "[index]\nexclude_folders=/T*sh;Junk\n",
         {"--maildir=$HOME/mail"},
         {},
         0,
         "",
         "cache/vek",
         "one two"},
};

std::string
with_home(std::string text, const Home& home)
{
	for (auto at = text.find("$HOME"); at != std::string::npos; at = text.find("$HOME"))
		text.replace(at, 5, home.path);
	return text;
}

void
test_places(gconstpointer data)
{
	const auto& row = *static_cast<const PlaceRow*>(data);
	Home home;
	home.configure(with_home(row.config, home));
	Argv args, env = home.env();
	for (const auto& arg : row.args)
		args.push_back(with_home(arg, home));
	for (const auto& var : row.env)
		env.push_back(with_home(var, home));
	Argv argv{VekTest::env("VEK"), "index", "--quiet"};
	argv.insert(argv.end(), args.begin(), args.end());
	const auto ran = run(argv, env);
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_nonnull(std::strstr(ran.err.c_str(), row.err));
	const std::string subjects = home.subjects(home / row.db);
	g_assert_cmpstr(subjects.c_str(), ==, row.subjects);
}

// A folder left out leaves the index, also when the run that leaves it out
// is killed on its way; and comes back once no longer left out, though no
// directory of it changed.
void
test_folders_out_and_in()
{
	Home home;
	home.configure(with_home("[database]\nmaildir=$HOME/mail\n", home));
	g_assert_true(home.index().ok);
	const std::string all = home.subjects();
	g_assert_cmpstr(all.c_str(), ==, "gone one two");

	home.configure(with_home("[database]\nmaildir=$HOME/mail\n"
	                         "# not to be searched\n[index]\nexclude_folders=Trash\n",
	                         home));
	home.deliver("mail", "three");
	Argv env = home.env();
	env.push_back("VEK_INDEX_TEST_KILL_AFTER=1");
	const auto killed = run({VekTest::env("VEK"), "index", "--quiet"}, env);
	g_assert_cmpint(killed.status, ==, -1);
	g_assert_true(home.index().ok);
	const std::string left = home.subjects();
	g_assert_cmpstr(left.c_str(), ==, "one three two");

	home.configure(with_home("[database]\nmaildir=$HOME/mail\n", home));
	g_assert_true(home.index().ok);
	const std::string back = home.subjects();
	g_assert_cmpstr(back.c_str(), ==, "gone one three two");
}

struct HookRow {
	const char* name;
	const char* pre; // the script; nullptr for none
	const char* post;
	mode_t mode;
	int status;
	const char* err;      // a part of the error output; "" for none
	const char* subjects; // what the index holds after the run
	const char* written;  // what the hooks wrote to $HOME/out; "" for nothing
};

const HookRow hook_rows[] = {
	{"environment", "#!/bin/sh\necho \"pre $VEK_ADDED.\" >> \"$HOME/out\"\n",
         "#!/bin/sh\necho \"post $VEK_ADDED $VEK_NEW_QUERY in $PWD\" >> \"$HOME/out\"\n"
         "test \"$VEK_DATABASE\" = \"$HOME/cache/vek\" && "
         "test \"$VEK_CONFIG\" = \"$XDG_CONFIG_HOME/vek/config\" && "
         "test \"$VEK_MAILDIR\" = \"$HOME/mail\"\n",
         0700, 0, "", "gone one two", "pre .\npost 3 tag:inbox and tag:unread in $HOME/mail\n"},
	{"pre-fails", "#!/bin/sh\nexit 5\n", "#!/bin/sh\necho post >> \"$HOME/out\"\n", 0700, 5,
         "hooks/pre-index failed with exit status 5; nothing was indexed", "(no database)", ""},
	{"post-fails", nullptr, "#!/bin/sh\nexit 7\n", 0700, 7,
         "hooks/post-index failed with exit status 7", "gone one two", ""},
	{"killed", nullptr, "#!/bin/sh\nkill -9 $$\n", 0700, 137,
         "failed with exit status 137 (killed by a signal)", "gone one two", ""},
	{"not-executable", "#!/bin/sh\nexit 5\n", nullptr, 0600, 0, "", "gone one two", ""},
	{"cannot-run", "#!/nonexistent/interpreter\n", nullptr, 0700, 126,
         "hooks/pre-index: ", "(no database)", ""},
};

void
test_hooks(gconstpointer data)
{
	const auto& row = *static_cast<const HookRow*>(data);
	Home home;
	home.configure(with_home("[database]\nmaildir=$HOME/mail\n", home));
	if (row.pre)
		home.hook("pre-index", row.pre, row.mode);
	if (row.post)
		home.hook("post-index", row.post, row.mode);
	const auto ran = home.index();
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_nonnull(std::strstr(ran.err.c_str(), row.err));
	const std::string subjects = home.subjects();
	g_assert_cmpstr(subjects.c_str(), ==, row.subjects);
	g_autofree char* out = nullptr;
	g_file_get_contents((home / "out").c_str(), &out, nullptr, nullptr);
	const std::string written = out ? out : "";
	const std::string expected = with_home(row.written, home);
	g_assert_cmpstr(written.c_str(), ==, expected.c_str());
}

// Without a configuration file, the launcher answers an unchanged Maildir
// alone, and runs no hook; --hooks asks for them.
void
test_hooks_over_unchanged()
{
	Home home;
	home.hook("post-index", "#!/bin/sh\necho post >> \"$HOME/out\"\n");
	home.age_dirs();
	const Argv maildir{"--maildir=" + (home / "mail")};
	g_assert_true(home.index(maildir).ok);
	g_assert_true(home.index(maildir).ok);
	Argv asked = maildir;
	asked.push_back("--hooks");
	g_assert_true(home.index(asked).ok);
	const std::string written = read_file(home / "out");
	g_assert_cmpstr(written.c_str(), ==, "post\npost\n");
}

// A configuration file that comes to an unchanged Maildir is applied: the
// launcher leaves such a run to the module, which reads it.
void
test_configured_over_unchanged()
{
	Home home;
	home.age_dirs();
	const Argv maildir{"--maildir=" + (home / "mail")};
	g_assert_true(home.index(maildir).ok);
	g_assert_true(home.index(maildir).ok);
	home.configure("[index]\nexclude_folders=Trash\n");
	g_assert_true(home.index(maildir).ok);
	const std::string left = home.subjects();
	g_assert_cmpstr(left.c_str(), ==, "one two");
}

// Polls until the index holds subjects; false when the bound runs out.
bool
holds_soon(const Home& home, const std::string& subjects)
{
	for (int waited = 0; waited < PollLimitMs; waited += PollStepMs) {
		if (home.subjects() == subjects)
			return true;
		g_usleep(PollStepMs * 1000);
	}
	return false;
}

// vek index --watch indexes what is delivered, into a folder made after it
// started too, and ends at SIGTERM with its status.
void
test_watch()
{
	Home home;
	home.configure(with_home("[database]\nmaildir=$HOME/mail\n[index]\n"
	                         "exclude_folders=Trash\n",
	                         home));
	const Argv env = home.env();
	g_auto(GStrv) envp = g_get_environ();
	for (const auto& var : env) {
		const auto eq = var.find('=');
		envp = g_environ_setenv(envp, var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(),
		                        TRUE);
	}
	const std::string vek = VekTest::env("VEK");
	const char* argv[] = {vek.c_str(), "index", "--quiet", "--watch", nullptr};
	GPid pid = 0;
	g_autoptr(GError) err = nullptr;
	g_spawn_async(nullptr, const_cast<char**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
	              nullptr, &pid, &err);
	g_assert_no_error(err);
	const bool first = holds_soon(home, "one two");
	home.deliver("mail", "three");
	const bool delivered = first && holds_soon(home, "one three two");
	for (const char* dir : {"mail/lists/cur", "mail/lists/new", "mail/lists/tmp"})
		g_assert_cmpint(g_mkdir_with_parents((home / dir).c_str(), 0700), ==, 0);
	home.deliver("mail/Trash", "trashed");
	home.deliver("mail/lists", "four");
	const bool new_folder = delivered && holds_soon(home, "four one three two");
	kill(pid, SIGTERM);
	int status = 0;
	g_assert_cmpint(waitpid(pid, &status, 0), ==, pid);
	g_spawn_close_pid(pid);
	g_assert_true(first);
	g_assert_true(delivered);
	g_assert_true(new_folder);
	g_assert_true(WIFEXITED(status));
	g_assert_cmpint(WEXITSTATUS(status), ==, 128 + SIGTERM);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/index-config/places", place_rows, test_places);
	g_test_add_func("/index-config/folders-out-and-in", test_folders_out_and_in);
	Vek::add_rows("/index-config/hooks", hook_rows, test_hooks);
	g_test_add_func("/index-config/hooks-over-unchanged", test_hooks_over_unchanged);
	g_test_add_func("/index-config/configured-over-unchanged", test_configured_over_unchanged);
	g_test_add_func("/index-config/watch", test_watch);
	return g_test_run();
}
