// The front end's trees and warnings as text, for the tests and the fuzz
// checks: a check compares strings, and a failure shows both sides.
#ifndef VEK_TEST_FRONTEND_HH__
#define VEK_TEST_FRONTEND_HH__

#include <sstream>
#include <string>

#include "vek-parser.hh"

namespace Vek {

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

} // namespace Vek

#endif /* VEK_TEST_FRONTEND_HH__ */
