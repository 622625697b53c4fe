// Tests of the support library vek-util: output in the locale's character
// set.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "test-vek-util.hh"

struct EncodedRow {
	const char* name;
	const char* str;
	const char* expected;
};

// A UTF-8 locale writes every byte as it is.
static const EncodedRow utf8_rows[] = {
    {"ascii", "plain \"text\"\n\tend", "plain \"text\"\n\tend"},
    {"non-ascii", "M\xc3\xb6t\xc3\xb8rh\xc4\x99\xc3\xa5\xc4\x91\n",
     "M\xc3\xb6t\xc3\xb8rh\xc4\x99\xc3\xa5\xc4\x91\n"},
    {"invalid", "a\xff\xfe" "b", "a\xff\xfe" "b"},
    {"empty", "", ""},
};

// ASCII, the C locale's character set, cannot hold the others: the whole
// text is then escaped.
static const EncodedRow c_rows[] = {
    {"ascii", "say \"hi\" \\ \n\tend", "say \"hi\" \\ \n\tend"},
    {"ascii-control", "bell\a\r", "bell\a\r"}, // converted, not escaped
    {"non-ascii", "M\xc3\xb6t \"q\" \\ \r\n\tx\x7f",
     "M\\303\\266t \\\"q\\\" \\\\ \\r\n\tx\\177"},
    {"invalid", "a\xff" "b\n", "a\\377b\n"},
    {"empty", "", ""},
};

static std::string
fputs_to_string(const char* str)
{
	char* buf{};
	size_t len{};
	FILE* stream = open_memstream(&buf, &len);
	g_assert_nonnull(stream);
	g_assert_true(vek_util_fputs_encoded(str, stream));
	g_assert_cmpint(fclose(stream), ==, 0);
	std::string result{buf, len};
	free(buf);
	return result;
}

static bool
have_locale(const char* name)
{
	const locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
	if (!loc)
		return false;
	freelocale(loc);
	return true;
}

constexpr const char kUtf8Locale[] = "C.UTF-8";

// The locale is set in a subprocess before the library's first look at it.
static void
run_in_locale(const char* locale, const EncodedRow* rows, size_t n_rows, gboolean utf8)
{
	if (g_test_subprocess()) {
		g_assert_nonnull(setlocale(LC_ALL, locale));
		g_assert_cmpint(vek_util_locale_is_utf8(), ==, utf8);
		for (size_t i = 0; i != n_rows; ++i) {
			g_test_message("row %s", rows[i].name);
			const auto got = fputs_to_string(rows[i].str);
			g_assert_cmpmem(got.data(), got.size(), rows[i].expected,
					strlen(rows[i].expected));
		}
		return;
	}
	if (!have_locale(locale)) {
		g_test_skip("no such locale");
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

static void
test_encoded_utf8()
{
	run_in_locale(kUtf8Locale, utf8_rows, G_N_ELEMENTS(utf8_rows), TRUE);
}

static void
test_encoded_c()
{
	run_in_locale("C", c_rows, G_N_ELEMENTS(c_rows), FALSE);
}

// The first answer stays, whatever the locale becomes.
static void
test_locale_first_answer()
{
	if (g_test_subprocess()) {
		const bool c_first = g_strcmp0(g_getenv("VEK_TEST_FIRST_LOCALE"), "C") == 0;
		g_assert_nonnull(setlocale(LC_ALL, c_first ? "C" : kUtf8Locale));
		const gboolean first = vek_util_locale_is_utf8();
		g_assert_cmpint(first, ==, c_first ? FALSE : TRUE);
		g_assert_nonnull(setlocale(LC_ALL, c_first ? kUtf8Locale : "C"));
		g_assert_cmpint(vek_util_locale_is_utf8(), ==, first);
		// The kept answer picks the way: bytes as they are, or escaped
		// when they are no UTF-8 (a conversion would follow the new locale).
		const auto written = fputs_to_string("\xff");
		g_assert_cmpstr(written.c_str(), ==, c_first ? "\\377" : "\xff");
		return;
	}
	if (!have_locale(kUtf8Locale)) {
		g_test_skip("no UTF-8 locale");
		return;
	}
	for (const char* first : {"C", kUtf8Locale}) {
		EnvGuard env{"VEK_TEST_FIRST_LOCALE", first};
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
		g_test_trap_assert_passed();
	}
}

static void
test_fputs_failed_write()
{
	FILE* stream = fopen("/dev/null", "r");
	g_assert_nonnull(stream);
	g_assert_false(vek_util_fputs_encoded("text", stream));
	fclose(stream);
}

static const NullArgRow null_arg_rows[] = {
    {"fputs-text", "vek_util_fputs_encoded", "str",
     [] { return vek_util_fputs_encoded(nullptr, stdout) == FALSE; }},
};

// GLib cannot produce the text of "%ls" with a character that the C locale
// cannot hold: nothing is written, and the call says so.
static void
test_print_unformattable()
{
	if (g_test_subprocess()) {
		g_assert_nonnull(setlocale(LC_ALL, "C"));
		g_assert_false(vek_util_print_encoded("%ls", L"\u00e9t\u00e9"));
		g_assert_false(vek_util_printerr_encoded("%ls", L"\u00e9t\u00e9"));
		g_assert_true(vek_util_print_encoded("%ls", L"ascii"));
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout("ascii");
	g_test_trap_assert_stderr("");
}

static void
test_fputs_null_stream()
{
	if (!g_test_undefined())
		return;
	expect_precondition("vek_util_fputs_encoded", "stream");
	g_assert_false(vek_util_fputs_encoded("text", nullptr));
	g_test_assert_expected_messages();
}

// The two print functions, in the C locale so that the escaping shows:
// exactly the formatted text on each stream, no newline added.
static void
test_print_encoded()
{
	if (g_test_subprocess()) {
		g_assert_nonnull(setlocale(LC_ALL, "C"));
		const char* null_format{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" // the null format is the point
		expect_precondition("vek_util_print_encoded", "frm");
		g_assert_false(vek_util_print_encoded(null_format));
		expect_precondition("vek_util_printerr_encoded", "frm");
		g_assert_false(vek_util_printerr_encoded(null_format));
#pragma GCC diagnostic pop
		g_test_assert_expected_messages();

		g_assert_true(vek_util_print_encoded("%s=%d", "x", 5));
		g_assert_true(vek_util_print_encoded("|%s", "\xc3\xb6"));
		g_assert_true(vek_util_printerr_encoded("err %s %d%%", "\xc3\xb6", 1));
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout("x=5|\\303\\266");
	g_test_trap_assert_stderr("err \\303\\266 1%");
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/vek-util/encoded/utf8-locale", test_encoded_utf8);
	g_test_add_func("/vek-util/encoded/c-locale", test_encoded_c);
	g_test_add_func("/vek-util/encoded/first-answer", test_locale_first_answer);
	g_test_add_func("/vek-util/encoded/failed-write", test_fputs_failed_write);
	g_test_add_func("/vek-util/encoded/null-stream", test_fputs_null_stream);
	g_test_add_func("/vek-util/encoded/print", test_print_encoded);
	g_test_add_func("/vek-util/encoded/print-unformattable", test_print_unformattable);
	Vek::add_rows("/vek-util/encoded/null-argument", null_arg_rows, test_null_argument);

	return g_test_run();
}
