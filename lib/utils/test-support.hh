// What every test shares: tables of cases registered one test per row,
// expected paths relative to the current directory, scratch directories. Includes nothing of the
// front end, so that the helpers' and the support library's tests stand on
// their own.
#ifndef VEK_TEST_SUPPORT_HH__
#define VEK_TEST_SUPPORT_HH__

#include <cstdlib>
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

// A scratch directory made from template (g_dir_make_tmp's), removed with
// all it holds with the object.
struct ScratchDir {
	explicit ScratchDir(const char* name_template)
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp(name_template, &err);
		g_assert_no_error(err);
		path = made;
	}
	ScratchDir(const ScratchDir&) = delete;
	ScratchDir& operator=(const ScratchDir&) = delete;
	~ScratchDir()
	{
		g_autofree char* quoted = g_shell_quote(path.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}
	std::string operator/(const char* name) const { return path + "/" + name; }

	std::string path;
};

} // namespace Vek

#endif /* VEK_TEST_SUPPORT_HH__ */
