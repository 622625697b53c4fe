// Tests of the check-assertion helpers of vek-utils.
//
// The assertion helpers end a test program under GLib's default setting, so
// every report is provoked in a subprocess and read from its standard error.
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-utils.hh"

using namespace Vek;

static void
test_assert_equal_same()
{
	// A report would end this test.
	assert_equal(std::string{"abc"}, std::string{"abc"});
	assert_equal(std::string{}, std::string{});
	assert_equal(StringVec{}, StringVec{});
	assert_equal(StringVec{"a", "", "b"}, StringVec{"a", "", "b"});
	// Compared up to the first NUL.
	assert_equal(std::string("ab\0x", 4), std::string("ab\0y", 4));
	assert_equal(std::string("ab\0x", 4), std::string{"ab"});
}

// Each case runs in a subprocess with non-fatal assertions and leaves its
// reports on standard error; "done" on standard output shows that the case
// ran to its end.
struct ReportRow {
	const char* name;
	void (*run)();
	const char* stderr_pattern; // the reports, in order
};

static const char kStrFunc[] = "void Vek::assert_equal(const string&, const string&)";
static const char kVecFunc[] = "void Vek::assert_equal(const StringVec&, const StringVec&)";

#define STR_REPORT(s1, s2)                                                                 \
	"*ERROR:*vek-utils-assert.cc:*:void Vek::assert_equal(const string&, const string&): " \
	"assertion failed (s1.c_str() == s2.c_str()): (\"" s1 "\" == \"" s2 "\")\n"
#define SIZE_REPORT(n1, n2)                                                                \
	"*ERROR:*vek-utils-assert.cc:*:void Vek::assert_equal(const StringVec&, const StringVec&): " \
	"assertion failed (v1.size() == v2.size()): (" n1 " == " n2 ")\n"

static const ReportRow report_rows[] = {
    {"strings", [] { assert_equal(std::string{"b"}, std::string{"c"}); },
     STR_REPORT("b", "c") "*"},
    {"string-empty", [] { assert_equal(std::string{}, std::string{"x"}); },
     STR_REPORT("", "x") "*"},
    {"lists-sizes-then-elements",
     [] { assert_equal(StringVec{"a", "b"}, StringVec{"a", "c", "d"}); },
     SIZE_REPORT("2", "3") "*" STR_REPORT("b", "c") "*"},
    {"lists-every-difference",
     [] { assert_equal(StringVec{"x", "a", "y"}, StringVec{"u", "a", "v"}); },
     STR_REPORT("x", "u") "*" STR_REPORT("y", "v") "*"},
    {"lists-empty-and-not", [] { assert_equal(StringVec{}, StringVec{"a"}); },
     SIZE_REPORT("0", "1") "*"},
};

static void
test_assert_equal_reports(gconstpointer data)
{
	const auto& row = *static_cast<const ReportRow*>(data);
	if (g_test_subprocess()) {
		g_test_set_nonfatal_assertions();
		row.run();
		g_print("done");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_failed(); // a non-fatal report still fails the test
	g_test_trap_assert_stdout("done");
	g_test_trap_assert_stderr(row.stderr_pattern);
}

// Unless non-fatal, the first report ends the program: only the size is seen.
static void
test_assert_equal_fatal()
{
	if (g_test_subprocess()) {
		assert_equal(StringVec{"a", "b"}, StringVec{"a", "c", "d"});
		g_print("not reached");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_failed();
	g_test_trap_assert_stdout_unmatched("*not reached*");
	g_test_trap_assert_stderr(SIZE_REPORT("2", "3") "*");
	g_test_trap_assert_stderr_unmatched("*(\"b\" == \"c\")*");
}

// The signature texts, exactly.
static void
test_assert_equal_signatures()
{
	if (g_test_subprocess()) {
		g_test_set_nonfatal_assertions();
		assert_equal(std::string{"1"}, std::string{"2"});
		assert_equal(StringVec{}, StringVec{"x"});
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_failed();
	g_autofree char* pattern = g_strdup_printf("*:%s: *:%s: *", kStrFunc, kVecFunc);
	g_test_trap_assert_stderr(pattern);
}

#undef STR_REPORT
#undef SIZE_REPORT

struct WarningRow {
	const char* name;
	GLogLevelFlags level;
	bool allow;
	bool survives;
};

static const WarningRow warning_rows[] = {
    {"warning-allowed", G_LOG_LEVEL_WARNING, true, true},
    {"critical-allowed", G_LOG_LEVEL_CRITICAL, true, true},
    {"warning-fatal", G_LOG_LEVEL_WARNING, false, false},
    {"critical-fatal", G_LOG_LEVEL_CRITICAL, false, false},
};

static void
test_allow_warnings(gconstpointer data)
{
	const auto& row = *static_cast<const WarningRow*>(data);
	if (g_test_subprocess()) {
		if (row.allow)
			allow_warnings();
		g_log(nullptr, row.level, "logged during the check");
		g_log("other-domain", row.level, "from another domain");
		g_print("survived");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	if (row.survives) {
		g_test_trap_assert_passed();
		g_test_trap_assert_stdout("survived");
		// Still logged.
		g_test_trap_assert_stderr("*logged during the check*from another domain*");
	} else {
		g_test_trap_assert_failed();
		g_test_trap_assert_stdout_unmatched("*survived*");
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/utils/assert-equal/same", test_assert_equal_same);
	add_rows("/utils/assert-equal/report", report_rows, test_assert_equal_reports);
	g_test_add_func("/utils/assert-equal/fatal", test_assert_equal_fatal);
	g_test_add_func("/utils/assert-equal/signatures", test_assert_equal_signatures);
	add_rows("/utils/allow-warnings", warning_rows, test_allow_warnings);

	return g_test_run();
}
