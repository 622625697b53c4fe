// Helpers shared by the tests and the fuzz targets: tables of cases
// registered one test per row, and trees and warnings as text, so that a
// check compares strings and a failure shows both sides.
#ifndef VEK_TEST_HELPERS_HH__
#define VEK_TEST_HELPERS_HH__

#include <sstream>
#include <string>

#include <glib.h>

#include "vek-parser.hh"

namespace Vek {

// Registers one test per row, at prefix/NAME for the row's name, so that a
// failing row names itself.
template <typename Row, size_t N>
inline void
add_rows(const std::string& prefix, const Row (&rows)[N], GTestDataFunc func)
{
	for (const auto& row : rows)
		g_test_add_data_func((prefix + "/" + row.name).c_str(), &row, func);
}

// The tree's text form.
inline std::string
text_of(const Tree& tree)
{
	std::ostringstream os;
	os << tree;
	return os.str();
}

// One "pos: msg" line per warning.
inline std::string
text_of(const WarningVec& warnings)
{
	std::string text;
	for (const auto& warning : warnings)
		text += format("%zu: %s\n", warning.pos, warning.msg.c_str());
	return text;
}

// expected with a leading "$CWD" replaced by the current directory.
inline std::string
with_cwd(const char* expected)
{
	std::string text{expected};
	if (text.rfind("$CWD", 0) == 0) {
		char* cwd = g_get_current_dir();
		text.replace(0, 4, cwd);
		g_free(cwd);
	}
	return text;
}

} // namespace Vek

#endif /* VEK_TEST_HELPERS_HH__ */
