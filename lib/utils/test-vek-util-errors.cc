// Tests of the support library vek-util: the error codes and domain, and
// setting errors.
#include <vector>

#include "test-vek-util.hh"

// Checks the numbers behind the library's error and feature codes, the quark of its error domain,
// how cached answers hold up under racing threads, and how an error is set. Two tables pair a
// constant with a number written out by hand, and test_code compares the two for whichever row it
// is handed. The tests of setting errors start from a null GError and clear it after use, because
// an error that is already set is kept. The thread test runs its body in a subprocess, where the
// library's answers have not been asked for yet.
struct CodeRow {
	const char* name;
	int value;
	int expected;
};

// The name is the argument's own spelling, so the first row becomes the test
// /vek-util/error/code/VEK_OK. The number is given separately because a row built from the
// constant alone would agree with itself after any renumbering.
#define CODE_ROW(code, number) {#code, code, number}

static const CodeRow error_codes[] = {
    CODE_ROW(VEK_OK, 0),
    CODE_ROW(VEK_ERROR, 1),
    CODE_ROW(VEK_ERROR_IN_PARAMETERS, 2),
    CODE_ROW(VEK_ERROR_INTERNAL, 3),
    CODE_ROW(VEK_ERROR_NO_MATCHES, 4),
    CODE_ROW(VEK_IGNORE, 5),
    CODE_ROW(VEK_ERROR_SCRIPT_NOT_FOUND, 8),
    CODE_ROW(VEK_ERROR_XAPIAN, 11),
    CODE_ROW(VEK_ERROR_XAPIAN_QUERY, 13),
    CODE_ROW(VEK_ERROR_XAPIAN_MISSING_DATA, 17),
    CODE_ROW(VEK_ERROR_XAPIAN_CANNOT_GET_WRITELOCK, 19),
    CODE_ROW(VEK_ERROR_XAPIAN_STORE_FAILED, 21),
    CODE_ROW(VEK_ERROR_XAPIAN_REMOVE_FAILED, 22),
    CODE_ROW(VEK_ERROR_XAPIAN_MODIFIED, 23),
    CODE_ROW(VEK_ERROR_XAPIAN_NEEDS_REINDEX, 24),
    CODE_ROW(VEK_ERROR_XAPIAN_SCHEMA_MISMATCH, 25),
    CODE_ROW(VEK_ERROR_XAPIAN_CANNOT_OPEN, 26),
    CODE_ROW(VEK_ERROR_GMIME, 30),
    CODE_ROW(VEK_ERROR_CONTACTS, 50),
    CODE_ROW(VEK_ERROR_CONTACTS_CANNOT_RETRIEVE, 51),
    CODE_ROW(VEK_ERROR_CRYPTO, 60),
    CODE_ROW(VEK_ERROR_FILE, 70),
    CODE_ROW(VEK_ERROR_FILE_INVALID_NAME, 71),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_LINK, 72),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_OPEN, 73),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_READ, 74),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_EXECUTE, 75),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_CREATE, 76),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_MKDIR, 77),
    CODE_ROW(VEK_ERROR_FILE_STAT_FAILED, 78),
    CODE_ROW(VEK_ERROR_FILE_READDIR_FAILED, 79),
    CODE_ROW(VEK_ERROR_FILE_INVALID_SOURCE, 80),
    CODE_ROW(VEK_ERROR_FILE_TARGET_EQUALS_SOURCE, 81),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_WRITE, 82),
    CODE_ROW(VEK_ERROR_FILE_CANNOT_UNLINK, 83),
    CODE_ROW(VEK_STOP, 99),
};

// The values are separate bits: 1, 2 and 4 can be added up without two sums being equal, and 5 can
// only be the first and the third.
static const CodeRow feature_codes[] = {
    CODE_ROW(VEK_FEATURE_GUILE, 1),
    CODE_ROW(VEK_FEATURE_GNUPLOT, 2),
    CODE_ROW(VEK_FEATURE_CRYPTO, 4),
};

#undef CODE_ROW

static void
test_code(gconstpointer data)
{
	const auto& row = *static_cast<const CodeRow*>(data);
	g_assert_cmpint(row.value, ==, row.expected);
}

static void
test_error_quark()
{
	const GQuark quark = vek_util_error_quark();
	g_assert_cmpuint(quark, !=, 0);
	// GLib gives equal strings the same quark within a process, so this holds only while the
	// library registers exactly this text.
	g_assert_cmpuint(quark, ==, g_quark_from_string("vek-error-quark"));
	g_assert_cmpuint(vek_util_error_quark(), ==, quark);
	g_assert_cmpstr(g_quark_to_string(quark), ==, "vek-error-quark");
}

constexpr int kQuarkThreads = 8;

static gpointer
quark_and_charset(gpointer)
{
	const GQuark quark = vek_util_error_quark();
	const gboolean utf8 = vek_util_locale_is_utf8();
	// Packs both answers into one pointer, so that one comparison covers them: a quark of 5 gives
	// 11 in a UTF-8 locale and 10 in another.
	return GUINT_TO_POINTER((quark << 1) | (utf8 ? 1U : 0U));
}

// Threads that race to the first use all see one answer.
static void
test_cached_values_threads()
{
	// Other tests of this program call these functions too, so only a fresh process lets the
	// threads meet them on first use.
	if (g_test_subprocess()) {
		std::vector<GThread*> threads;
		for (int i = 0; i != kQuarkThreads; ++i)
			threads.push_back(g_thread_new("first-use", quark_and_charset, nullptr));
		// The main thread asks while the others may still be running, and so takes part in the
		// race itself.
		const gpointer expected = quark_and_charset(nullptr);
		for (auto thread : threads)
			g_assert_true(g_thread_join(thread) == expected);
		return;
	}
	// A null path runs this same test again, this time with g_test_subprocess() true.
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

static void
test_set_error_null()
{
	g_assert_false(vek_util_g_set_error(nullptr, VEK_ERROR_FILE, "ignored %s", "text"));
}

static const NullArgRow null_arg_rows[] = {
    {"set-error-format", "vek_util_g_set_error", "frm",
     [] {
	     const char* null_format{};
	     GError* err{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" // the null format is the point
	     // The null format has to be refused before it is used: the row passes only if the call
	     // returns FALSE and leaves err null.
	     const gboolean ok = vek_util_g_set_error(&err, VEK_ERROR, null_format);
#pragma GCC diagnostic pop
	     return !ok && !err;
     }},
};

static void
test_set_error_first_kept()
{
	GError* err{};
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_FILE_CANNOT_READ, "first %d", 1));
	// err already holds the first error. Replacing it would leak that error and hide the original
	// cause.
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_INTERNAL, "second %d", 2));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_READ);
	g_assert_cmpstr(err->message, ==, "first 1");
	g_clear_error(&err);
}

static void
test_set_error_percent()
{
	GError* err{};
	// The percent signs arrive inside an argument and must come out untouched; formatting the
	// finished message once more would read %s and %d as conversions that have no arguments.
	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR_FILE_CANNOT_EXECUTE,
					    "cannot find '%s' in path", "play-%s-%d %%"));
	g_assert_error(err, vek_util_error_quark(), VEK_ERROR_FILE_CANNOT_EXECUTE);
	g_assert_cmpstr(err->message, ==, "cannot find 'play-%s-%d %%' in path");
	// Also sets err back to null, without which the next call would find an error in place and
	// keep it.
	g_clear_error(&err);

	g_assert_false(vek_util_g_set_error(&err, VEK_ERROR, "100%% sure"));
	g_assert_cmpstr(err->message, ==, "100% sure");
	g_clear_error(&err);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	// Each test is registered with the address of its row, so the tables must live until
	// g_test_run has finished.
	Vek::add_rows("/vek-util/error/code", error_codes, test_code);
	Vek::add_rows("/vek-util/feature/code", feature_codes, test_code);
	g_test_add_func("/vek-util/error/quark", test_error_quark);
	g_test_add_func("/vek-util/error/cached-values-threads", test_cached_values_threads);
	g_test_add_func("/vek-util/error/set-error-null", test_set_error_null);
	g_test_add_func("/vek-util/error/set-error-first-kept", test_set_error_first_kept);
	g_test_add_func("/vek-util/error/set-error-percent", test_set_error_percent);
	Vek::add_rows("/vek-util/error/null-argument", null_arg_rows, test_null_argument);

	return g_test_run();
}
