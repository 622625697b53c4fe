// The README's first command, `./build.sh demo`, runs tools/vek-demo.sh on
// the build: here it runs on a few hundred messages, with no terminal and
// no input, as CI runs it, and must index them all and show each search.
#include <string>

#include <glib.h>

#include "test-programs.hh"

namespace {

using namespace VekTest;

// Few enough to make and index in a second, enough for most searches to
// find something; the demo says "(no match)" for the rest.
constexpr const char* DemoMessages = "300";

std::string
demo_script()
{
	return g_test_get_filename(G_TEST_DIST, "tools", "vek-demo.sh", nullptr);
}

std::string
scratch_dir()
{
	return env("VEK_BUILD_ROOT") + "/test-vek-demo.d";
}

void
test_demo_runs()
{
	g_autofree char* python = g_find_program_in_path("python3");
	if (!python) {
		g_test_skip("no python3 to make the sample mail");
		return;
	}
	const auto dir = scratch_dir();
	const auto demo = run({"bash", "-c", "exec \"$0\" \"$@\" </dev/null", demo_script(), "-n",
	                       DemoMessages, env("VEK_BUILD_ROOT"), dir},
	                      {"CI=true"});
	g_assert_true(demo.ok);
	const std::string messages{DemoMessages};
	const auto indexed = "vek index: " + messages + " messages in ";
	const auto first = demo.out.find(indexed);
	g_assert_true(first != std::string::npos);
	g_assert_true(demo.out.find(": " + messages + " added, ", first) != std::string::npos);
	// The second run finds everything unchanged.
	const auto second = demo.out.find(indexed, first + 1);
	g_assert_true(second != std::string::npos);
	g_assert_true(demo.out.find(", " + messages + " unchanged, ", second) != std::string::npos);
	// Every search shows its command, then a count, matches or "(no match)".
	const auto lines = lines_of(demo.out);
	size_t searches = 0;
	for (size_t i = 0; i < lines.size(); ++i) {
		if (!g_str_has_prefix(lines[i].c_str(), "$ vek find "))
			continue;
		++searches;
		g_test_message("%s", lines[i].c_str());
		g_assert_cmpuint(i + 1, <, lines.size());
		g_assert_cmpstr(lines[i + 1].c_str(), !=, "");
	}
	g_assert_cmpuint(searches, >, 0);
	g_assert_true(run({"rm", "-rf", dir}).ok);
}

// Before a build there is nothing to run: the demo says so and fails.
void
test_demo_needs_build()
{
	const auto dir = scratch_dir() + "-empty";
	g_assert_true(run({"mkdir", "-p", dir}).ok);
	const auto demo = run({demo_script(), dir});
	g_assert_cmpint(demo.status, ==, 2);
	g_assert_true(demo.err.find("build first") != std::string::npos);
	g_assert_true(run({"rm", "-rf", dir}).ok);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_add_func("/demo/runs", test_demo_runs);
	g_test_add_func("/demo/needs-build", test_demo_needs_build);
	return g_test_run();
}
