// Check assertions: differences reported through GLib's assertion
// messages, for the tests and the check program.
#include "vek-utils.hh"

using namespace Vek;

// The signature texts are fixed, as G_STRFUNC's text differs between
// compilers.
void
Vek::assert_equal(const std::string& s1, const std::string& s2)
{
	if (g_strcmp0(s1.c_str(), s2.c_str()) != 0)
		g_assertion_message_cmpstr(nullptr, __FILE__, __LINE__,
					   "void Vek::assert_equal(const string&, const string&)",
					   "s1.c_str() == s2.c_str()", s1.c_str(), "==",
					   s2.c_str());
}

void
Vek::assert_equal(const StringVec& v1, const StringVec& v2)
{
	if (v1.size() != v2.size())
		g_assertion_message_cmpnum(
		    nullptr, __FILE__, __LINE__,
		    "void Vek::assert_equal(const StringVec&, const StringVec&)",
		    "v1.size() == v2.size()", static_cast<long double>(v1.size()), "==",
		    static_cast<long double>(v2.size()), 'i');

	const auto common = v1.size() < v2.size() ? v1.size() : v2.size();
	for (size_t i = 0; i != common; ++i)
		assert_equal(v1[i], v2[i]);
}

static gboolean
no_log_is_fatal(const char*, GLogLevelFlags, const char*, gpointer)
{
	return FALSE;
}

void
Vek::allow_warnings()
{
	g_test_log_set_fatal_handler(no_log_is_fatal, nullptr);
}
