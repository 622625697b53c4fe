// What every test shares: tables of cases registered one test per row, and
// expected paths relative to the current directory. Includes nothing of the
// front end, so that the helpers' and the support library's tests stand on
// their own.
#ifndef VEK_TEST_SUPPORT_HH__
#define VEK_TEST_SUPPORT_HH__

#include <string>

#include <glib.h>

// Set under AddressSanitizer (GCC says so by a macro, clang by a feature),
// whose larger frames and address space make bounds on those meaningless.
#if defined(__SANITIZE_ADDRESS__)
#define VEK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_TEST_ASAN 1
#endif
#endif

namespace Vek {

// Registers one test per row, at prefix/NAME for the row's name_of(row), so
// that a failing row names itself; func gets the row.
template <typename Row, size_t N, typename NameOf>
inline void
add_rows(const std::string& prefix, const Row (&rows)[N], GTestDataFunc func, NameOf&& name_of)
{
	for (const auto& row : rows)
		g_test_add_data_func((prefix + "/" + name_of(row)).c_str(), &row, func);
}

// The same for rows that carry their name in a member name.
template <typename Row, size_t N>
inline void
add_rows(const std::string& prefix, const Row (&rows)[N], GTestDataFunc func)
{
	add_rows(prefix, rows, func, [](const Row& row) { return std::string{row.name}; });
}

// expected with a leading "$CWD" replaced by the current directory.
inline std::string
with_cwd(const char* expected)
{
	std::string text{expected};
	if (text.rfind("$CWD", 0) == 0) {
		g_autofree char* cwd = g_get_current_dir();
		text.replace(0, 4, cwd);
	}
	return text;
}

} // namespace Vek

#endif /* VEK_TEST_SUPPORT_HH__ */
