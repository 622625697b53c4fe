// The check program of the query front end: parses fixed queries with
// DummyProc and compares the text form of each tree with the expected text.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "vek-parser.hh"
#include "vek-proc-iface.hh"

using namespace Vek;

struct Case {
	const std::string expr;
	const std::string expected;
	WarningVec warnings;
};
using CaseVec = std::vector<Case>;

static void
test_cases(const CaseVec& cases)
{
	for (const auto& casus : cases) {
		WarningVec warnings;
		const auto tree{parse(casus.expr, warnings,
		                      std::unique_ptr<ProcIface>(new DummyProc))};

		std::stringstream ss;
		ss << tree;

		if (g_test_config_vars->test_verbose) {
			std::cout << "\n";
			std::cout << casus.expr << std::endl;
			std::cout << "exp:" << casus.expected << std::endl;
			std::cout << "got:" << ss.str() << std::endl;
		}

		if (!(casus.expected == ss.str()))
			g_assertion_message(nullptr, __FILE__, __LINE__,
			                    "void test_cases(const CaseVec&)",
			                    "'casus.expected == ss.str()' should be TRUE");
	}
}

static void
test_basic()
{
	test_cases({
		{"foo", R"((value "" "foo"))", {}},
		{"foo       or         bar", R"((or(value "" "foo")(value "" "bar")))", {}},
		{"foo and bar", R"((and(value "" "foo")(value "" "bar")))", {}},
	});
}

static void
test_complex()
{
	test_cases({
		{"foo and bar or cuux",
		 R"((or(and(value "" "foo")(value "" "bar"))(value "" "cuux")))", {}},
		{"a and not b", R"((and(value "" "a")(not(value "" "b"))))", {}},
		{"a and b and c",
		 R"((and(value "" "a")(and(value "" "b")(value "" "c"))))", {}},
		{"(a or b) and c",
		 R"((and(or(value "" "a")(value "" "b"))(value "" "c")))", {}},
		{"a b", R"((and(value "" "a")(value "" "b")))", {}},
		{"a not b", R"((and(value "" "a")(not(value "" "b"))))", {}},
		{"not b", R"((not(value "" "b")))", {}},
	});
}

static void
test_range()
{
	test_cases({
		{"range:a..b", R"((range "range" "a" "b"))", {}},
	});
}

static void
test_flatten()
{
	test_cases({
		{" Mötørhęåđ", R"((value "" "motorhead"))", {}},
	});
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/parser/basic", test_basic);
	g_test_add_func("/parser/complex", test_complex);
	g_test_add_func("/parser/range", test_range);
	g_test_add_func("/parser/flatten", test_flatten);

	return g_test_run();
}
