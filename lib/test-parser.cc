// The check program of the query front end: parses fixed queries with
// DummyProc and compares the text form of each tree with the expected text.
// The queries are in test-parser-queries.hh, which the benchmark shares.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "test-parser-queries.hh"
#include "vek-parser.hh"
#include "vek-proc-iface.hh"

using namespace Vek;

struct Case {
	const std::string expr;
	const std::string expected;
	WarningVec warnings;
};
using CaseVec = std::vector<Case>;

// Reports a failed comparison as GLib's true-assertion does, at the line
// where the comparison is written.
#define check_true(expr)                                                  \
	do {                                                              \
		if (!(expr))                                              \
			g_assertion_message(nullptr, __FILE__, __LINE__,  \
			                    "void test_cases(const CaseVec&)", \
			                    "'" #expr "' should be TRUE");  \
	} while (0)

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

		check_true(casus.expected == ss.str());
	}
}

// The list of cases that one check runs.
template <size_t N>
static CaseVec
cases_of(const CheckQueries::Query (&queries)[N])
{
	CaseVec cases;
	for (const auto& query : queries)
		cases.push_back(Case{query.expr, query.expected, {}});
	return cases;
}

static void
test_basic()
{
	test_cases(cases_of(CheckQueries::Basic));
}

static void
test_complex()
{
	test_cases(cases_of(CheckQueries::Complex));
}

static void
test_range()
{
	test_cases(cases_of(CheckQueries::Range));
}

static void
test_flatten()
{
	test_cases(cases_of(CheckQueries::Flatten));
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
