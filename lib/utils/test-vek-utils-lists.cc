// Tests of the string-list and path helpers of vek-utils.
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-utils.hh"

using namespace Vek;

// Checks splitting and path canonicalization by running rows of inputs through the helpers and
// comparing the results with literal expected values. main pairs each table with a function that
// casts the untyped data pointer back to that table's row type, so the two must agree. Calls that
// break a precondition have their own functions, which announce the critical message before the
// call and check afterwards that it came.
struct SplitRow {
	const char* name;
	const char* str;
	const char* sepa;
	StringVec expected;
};

// Empty pieces are kept, but empty text gives no pieces at all. Matching runs from the left
// without overlap: in "a:::b" the first two colons are the separator and the third stays, giving
// "a" and ":b".
static const SplitRow split_rows[] = {
    {"pieces", "a,b,,c", ",", {"a", "b", "", "c"}},
    {"empty", "", ",", {}},
    {"no-separator", "abc", ",", {"abc"}},
    {"at-both-ends", ",a,", ",", {"", "a", ""}},
    {"only-separator", ",", ",", {"", ""}},
    {"text-separator", "a::b:c::", "::", {"a", "b:c", ""}},
    {"overlapping", "a:::b", "::", {"a", ":b"}},
    {"whole-separator", "::", "::", {"", ""}},
    {"utf8", "\xc3\xa4\xe2\x86\x92\xc3\xb6", "\xe2\x86\x92", {"\xc3\xa4", "\xc3\xb6"}},
};

static void
test_split(gconstpointer data)
{
	const auto& row = *static_cast<const SplitRow*>(data);
	const auto got = split(row.str, row.sepa);
	// The sizes are compared first because the loop indexes both lists by the size of got.
	g_assert_cmpuint(got.size(), ==, row.expected.size());
	for (size_t i = 0; i != got.size(); ++i)
		g_assert_cmpstr(got[i].c_str(), ==, row.expected[i].c_str());
}

static void
test_split_empty_separator()
{
	if (!g_test_undefined())
		return;
	// Criticals are fatal under g_test_init, so the expectation has to stand before the call; the
	// asterisk matches whatever text the assertion quotes.
	g_test_expect_message("GLib", G_LOG_LEVEL_CRITICAL, "g_strsplit: assertion*failed");
	g_assert_true(split("a,b", "").empty());
	g_test_assert_expected_messages();
}

struct CanonRow {
	const char* name;
	const char* path;
	const char* relative_to;
	const char* expected; // a leading "$CWD" stands for the current directory
};

// Dots are resolved after joining: "../x" on "/base/dir" drops "dir" and gives "/base/x". Exactly
// two leading slashes survive, while a doubled slash further in collapses and a trailing one goes.
static const CanonRow canon_rows[] = {
    {"dots", "/a/./b/../c", "", "/a/c"},
    {"relative-to", "x/y", "/base", "/base/x/y"},
    {"relative-to-up", "../x", "/base/dir", "/base/x"},
    {"absolute-ignores-relative-to", "/a//b/", "/base", "/a/b"},
    {"two-slashes", "//a/../b", "", "//b"},
    {"cwd", "a/./b/../c", "", "$CWD/a/c"},
    {"cwd-empty", "", "", "$CWD"},
};

static void
test_canonicalize_filename(gconstpointer data)
{
	const auto& row = *static_cast<const CanonRow*>(data);
	const auto expected{with_cwd(row.expected)};
	const auto got = canonicalize_filename(row.path, row.relative_to);
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

// The choice left open: a relative relative_to gives the empty string, after
// the support library's precondition report.
static void
test_canonicalize_filename_relative_base()
{
	if (!g_test_undefined())
		return;
	// The pattern spells out the whole condition, so rewording that precondition breaks this test.
	g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL,
			      "vek_canonicalize_filename: assertion 'relative_to == NULL || "
			      "g_path_is_absolute (relative_to)' failed");
	const auto got = canonicalize_filename("x", "base");
	g_test_assert_expected_messages();
	g_assert_cmpstr(got.c_str(), ==, "");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/utils/split", split_rows, test_split);
	g_test_add_func("/utils/split/empty-separator", test_split_empty_separator);
	add_rows("/utils/canonicalize-filename", canon_rows, test_canonicalize_filename);
	g_test_add_func("/utils/canonicalize-filename/relative-base",
			test_canonicalize_filename_relative_base);

	return g_test_run();
}
