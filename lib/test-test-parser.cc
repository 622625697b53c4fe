// test-parser's harness: a case whose tree differs is reported as GLib's
// true-assertion reports it, at the line of the comparison.
#include <fstream>
#include <string>

#include <glib.h>

// The check program itself, its main renamed out of the way.
#define main test_parser_main
#include "test-parser.cc"
#undef main

// The line of test-parser.cc that compares the texts.
static unsigned
comparison_line()
{
	g_autofree char* path = g_test_build_filename(G_TEST_DIST, "lib", "test-parser.cc", nullptr);
	std::ifstream source{path};
	g_assert_true(source.is_open());
	std::string line;
	for (unsigned number = 1; std::getline(source, line); ++number)
		if (line.find("casus.expected == ss.str()") != std::string::npos)
			return number;
	g_assert_not_reached();
}

static void
test_failed_case()
{
	if (g_test_subprocess()) {
		test_cases({{"foo", R"((value "" "bar"))", {}}});
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_failed();
	const auto report{Vek::format("*test-parser.cc:%u:void test_cases(const CaseVec&): "
	                              "'casus.expected == ss.str()' should be TRUE*",
	                              comparison_line())};
	g_test_trap_assert_stderr(report.c_str());
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/test-parser/failed-case", test_failed_case);

	return g_test_run();
}
