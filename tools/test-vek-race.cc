// Searches racing index runs (the program is in VEK): while vek index makes
// an index, adds to it in parts and merges them, moves and removes
// messages, compacts it, and is killed halfway or while it merges or
// compacts, vek find runs over
// and over, and no search may fail, nor list a message twice, nor miss one
// that was there before and after. VEK_RACE_SEARCHES sets how many
// searches at least (a few hundred by default, to keep the suite quick).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

namespace {

constexpr int ExitError = 2;

// Enough searches that every phase of a round meets some, and the suite
// stays quick; a run by hand asks for a hundred thousand.
constexpr unsigned DefaultSearches = 400;
constexpr const char* SearchesVariable = "VEK_RACE_SEARCHES";

// Searches at once: more than one, so that they start at every moment of
// a run, and few enough that the index runs keep a core.
constexpr unsigned Searchers = 6;

// Small batches and parts, so that a run of some hundred messages commits
// often and writes parts that it merges.
constexpr const char* Batch = "--batch=25";
constexpr unsigned FirstMessages = 240;
constexpr unsigned AddedMessages = 160;

// What a search may find while a phase runs: a number of messages within
// [low, high], each once; and, during the first run only, no index yet.
struct Phase {
	const char* name;
	bool no_index_yet;
	size_t low, high;
};

// What the searchers run in turn: a list of paths, which reads no
// document; plain lines, which read them; a count of a phrase, which reads
// positions. Each finds every message.
struct Search {
	const char* name;
	std::vector<const char*> args;
	bool counts; // writes the number of matches alone
};

const Search searches[] = {
	{"paths", {"--format=path", "*"}, false},
	{"plain", {"common"}, false},
	{"phrase", {"--count", "body:\"common words\""}, true},
};

struct Failure {
	std::string phase;
	std::string what;
};

class Race {
public:
	Race() = default;
	Race(const Race&) = delete;

	// Runs rounds until at least searches searches were made; the failures.
	std::vector<Failure> run(unsigned searches)
	{
		std::vector<std::thread> threads;
		for (unsigned i = 0; i < Searchers; ++i)
			threads.emplace_back([this] { search_until_done(); });
		for (unsigned round = 0; made_.load() < searches && failures().empty(); ++round)
			run_round(round);
		done_ = true;
		for (auto& thread : threads)
			thread.join();
		g_test_message("%u searches", made_.load());
		return failures();
	}

private:
	std::string mail() const { return dir_ + "/mail." + std::to_string(round_); }
	std::string db() const { return dir_ + "/db." + std::to_string(round_); }

	void write_message(unsigned n, const char* folder = "cur", const char* flags = ":2,S")
	{
		const std::string path = mail() + "/" + folder + "/" + std::to_string(n) + ".race" +
		                         (std::string{folder} == "new" ? "" : flags);
		VekTest::write_file(path, "From: Sender " + std::to_string(n) +
		                                  " <s@example.com>\nSubject: message " +
		                                  std::to_string(n) + "\nMessage-ID: <" +
		                                  std::to_string(n) +
		                                  "@race>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n"
		                                  "common words u" +
		                                  std::to_string(n) + "\n");
	}

	void index(const VekTest::Argv& env = {}, bool killed = false, const char* option = Batch)
	{
		const auto ran = VekTest::run(
			{VekTest::env("VEK"), "index", "-q", "-m", mail(), "-d", db(), option},
			env);
		if (killed)
			g_assert_cmpint(ran.status, ==, -1);
		else
			g_assert_cmpint(ran.status, ==, 0);
	}

	void enter(const Phase& phase)
	{
		std::lock_guard<std::mutex> hold{mutex_};
		phases_.push_back(phase);
	}

	// One index from nothing to its end, each step raced by the searches.
	void run_round(unsigned round)
	{
		{
			std::lock_guard<std::mutex> hold{mutex_};
			round_ = round;
			phases_.clear();
		}
		if (round > 0) {
			g_autofree char* quoted = g_shell_quote((dir_ + "/").c_str());
			const std::string last = std::to_string(round - 1);
			const std::string command = std::string{"rm -rf "} + quoted + "mail." +
			                            last + " " + quoted + "db." + last;
			g_assert_cmpint(system(command.c_str()), ==, 0);
		}
		for (const char* folder : {"cur", "new", "tmp"})
			g_assert_cmpint(g_mkdir_with_parents((mail() + "/" + folder).c_str(), 0700),
			                ==, 0);
		for (unsigned n = 0; n < FirstMessages; ++n)
			write_message(n, n % 4 == 0 ? "new" : "cur");
		size_t total = FirstMessages;

		// A first run killed halfway, then one that finishes it.
		enter({"first run", true, 0, total});
		index({"VEK_INDEX_TEST_KILL_AFTER=" + std::to_string(FirstMessages / 2)}, true);
		index();
		enter({"indexed", false, total, total});

		for (unsigned n = 0; n < AddedMessages; ++n)
			write_message(FirstMessages + n);
		enter({"added in parts", false, total, total + AddedMessages});
		index();
		total += AddedMessages;
		enter({"added", false, total, total});

		// Moves: from new/ to cur/, and flags changed in cur/.
		for (unsigned n = 0; n < FirstMessages; n += 2) {
			const std::string from = mail() + (n % 4 == 0 ? "/new/" : "/cur/") +
			                         std::to_string(n) + ".race" +
			                         (n % 4 == 0 ? "" : ":2,S");
			const std::string to = mail() + "/cur/" + std::to_string(n) + ".race:2,RS";
			g_assert_cmpint(g_rename(from.c_str(), to.c_str()), ==, 0);
		}
		enter({"moved", false, total, total});
		index();

		const unsigned removed = AddedMessages / 2;
		for (unsigned n = 0; n < removed; ++n)
			g_assert_cmpint(g_unlink((mail() + "/cur/" +
			                          std::to_string(FirstMessages + n) + ".race:2,S")
			                                 .c_str()),
			                ==, 0);
		enter({"removed", false, total - removed, total});
		index();
		total -= removed;
		enter({"after removals", false, total, total});

		// A run killed halfway through its parts, then one that finishes.
		const unsigned more = AddedMessages;
		for (unsigned n = 0; n < more; ++n)
			write_message(FirstMessages + AddedMessages + n);
		enter({"killed run", false, total, total + more});
		index({"VEK_INDEX_TEST_KILL_AFTER=" + std::to_string(more / 2)}, true);
		index();
		total += more;
		enter({"finished", false, total, total});
		index();

		// A run killed while it merges its parts, when the test sees the
		// merge begin (a run that ends first is as good), then one more.
		for (unsigned n = 0; n < more; ++n)
			write_message(FirstMessages + AddedMessages + more + n);
		enter({"killed merging", false, total, total + more});
		index_killed_merging();
		index();
		total += more;
		enter({"merged", false, total, total});
		index();

		// Compacted: killed once the new main appears, then through.
		enter({"killed compacting", false, total, total});
		index_killed_merging("--compact");
		enter({"compacting", false, total, total});
		index({}, false, "--compact");
		enter({"compacted", false, total, total});
	}

	// vek index with option, killed once the next main database appears.
	void index_killed_merging(const char* option = Batch)
	{
		const auto listed = VekTest::read_file(db() + "/XAPIANDB");
		const auto at = listed.find("main.");
		g_assert_cmpuint(at, !=, std::string::npos);
		const unsigned generation = static_cast<unsigned>(
			std::atoi(listed.c_str() + at + 5));
		const std::string next = db() + "/main." + std::to_string(generation + 1);
		const std::string vek = VekTest::env("VEK"), maildir = mail(), database = db();
		const char* argv[] = {
			vek.c_str(), "index",          "-q",   "-m",   maildir.c_str(),
			"-d",        database.c_str(), option, nullptr};
		GPid pid{};
		g_autoptr(GError) err = nullptr;
		g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
		              nullptr, nullptr, &pid, &err);
		g_assert_no_error(err);
		int status = 0;
		while (waitpid(pid, &status, WNOHANG) == 0) {
			if (g_file_test(next.c_str(), G_FILE_TEST_EXISTS)) {
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
				g_test_message("killed while merging");
				break;
			}
			g_thread_yield();
		}
		g_assert_true(WIFSIGNALED(status) ||
		              (WIFEXITED(status) && WEXITSTATUS(status) == 0));
	}

	std::vector<Failure> failures()
	{
		std::lock_guard<std::mutex> hold{mutex_};
		return failures_;
	}

	// vek find listing every message of db, quietly: the searchers run it
	// at once.
	static VekTest::Ran find(const std::string& db, const Search& search)
	{
		const std::string vek = VekTest::env("VEK"), option = "--db=" + db;
		std::vector<const char*> argv{vek.c_str(), "find", option.c_str()};
		argv.insert(argv.end(), search.args.begin(), search.args.end());
		argv.push_back(nullptr);
		g_autofree char* out = nullptr;
		g_autofree char* err = nullptr;
		int wait_status = 0;
		g_autoptr(GError) error = nullptr;
		g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT,
		             nullptr, nullptr, &out, &err, &wait_status, &error);
		g_assert_no_error(error);
		const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
		return {out, err, status, status == 0};
	}

	void search_until_done()
	{
		while (!done_) {
			size_t first;
			std::string db;
			unsigned round;
			{
				std::lock_guard<std::mutex> hold{mutex_};
				if (phases_.empty()) {
					g_thread_yield();
					continue;
				}
				first = phases_.size() - 1;
				db = this->db();
				round = round_;
			}
			const Search& search = searches[made_++ % std::size(searches)];
			const auto ran = find(db, search);
			std::lock_guard<std::mutex> hold{mutex_};
			if (round != round_)
				continue; // the round's files are gone
			const std::vector<Phase> seen{phases_.begin() + static_cast<long>(first),
			                              phases_.end()};
			check(ran, db, search, seen);
		}
	}

	void check(const VekTest::Ran& ran, const std::string& db, const Search& search,
	           const std::vector<Phase>& seen)
	{
		const auto fail = [&](const std::string& what) {
			failures_.push_back(
				{seen.front().name, std::string{search.name} + ": " + what});
		};
		if (ran.status == ExitError || ran.status < 0) {
			const std::string none = "vek find: no index at " + db +
			                         "; run 'vek index' to make one\n";
			if (!(seen.front().no_index_yet && ran.err == none))
				fail("exit " + std::to_string(ran.status) + ": " + ran.err);
			return;
		}
		std::set<std::string> names;
		size_t count = search.counts ? std::strtoul(ran.out.c_str(), nullptr, 10) : 0;
		for (const auto& line : VekTest::lines_of(ran.out)) {
			if (line.empty() || search.counts)
				continue;
			++count;
			const auto base = line.substr(line.rfind('/') + 1);
			const auto name = base.substr(0, base.find(':'));
			if (!names.insert(name).second)
				fail("listed twice: " + name);
		}
		size_t low = seen.front().low, high = seen.front().high;
		for (const auto& phase : seen) {
			low = std::min(low, phase.no_index_yet ? 0 : phase.low);
			high = std::max(high, phase.high);
		}
		if (count < low || count > high)
			fail(std::to_string(count) + " messages, not " + std::to_string(low) +
			     " to " + std::to_string(high));
	}

	const Vek::ScratchDir scratch_{"test-vek-race-XXXXXX"};
	const std::string dir_{scratch_.path};
	std::mutex mutex_;
	unsigned round_{};
	std::vector<Phase> phases_;
	std::vector<Failure> failures_;
	std::atomic<unsigned> made_{0};
	std::atomic<bool> done_{false};
};

unsigned
searches_asked()
{
	const char* value = g_getenv(SearchesVariable);
	guint64 count = DefaultSearches;
	if (value && !g_ascii_string_to_unsigned(value, 10, 1, G_MAXUINT32, &count, nullptr))
		g_error("%s is a number of searches, not '%s'", SearchesVariable, value);
	return static_cast<unsigned>(count);
}

// No search fails or lists a message twice or misses one, at any moment
// of any kind of run.
void
test_searches_during_runs()
{
	Race race;
	const auto failures = race.run(searches_asked());
	for (const auto& failure : failures)
		g_test_message("%s: %s", failure.phase.c_str(), failure.what.c_str());
	if (!failures.empty())
		g_error("%zu searches failed; the first, during \"%s\": %s", failures.size(),
		        failures.front().phase.c_str(), failures.front().what.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/race/searches-during-runs", test_searches_during_runs);
	return g_test_run();
}
