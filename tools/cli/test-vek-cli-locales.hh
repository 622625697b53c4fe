// Locales for the tests of messages and character sets: made with localedef
// in the build directory, once per test program, so that the tests need no
// locale installed on the machine. Without localedef and its sources (libc-bin
// and the locales package) the tests that need them skip.
#ifndef TEST_VEK_CLI_LOCALES_HH__
#define TEST_VEK_CLI_LOCALES_HH__

#include <string>

#include <glib.h>
#include <glib/gstdio.h>

namespace VekCliTest {

// A Latin character set that holds every byte, a Greek one that leaves some
// bytes (0xD2 among them) unassigned, and German in UTF-8, a language that
// GLib's messages are translated into.
constexpr const char* Latin1 = "de_DE.ISO-8859-1";
constexpr const char* Greek = "el_GR.ISO-8859-7";
constexpr const char* GermanUtf8 = "de_DE.UTF-8";

struct LocaleSource {
	const char* name;
	const char* input;   // the locale source of localedef
	const char* charmap; // the character set
};

constexpr LocaleSource locale_sources[] = {
	{Latin1, "de_DE", "ISO-8859-1"},
	{Greek, "el_GR", "ISO-8859-7"},
	{GermanUtf8, "de_DE", "UTF-8"},
};

// Where the locales are, or "" with why when they cannot be made.
struct Locales {
	std::string dir;
	std::string problem;

	// "LOCPATH=DIR", for the environment of a program run in them.
	std::string locpath() const { return "LOCPATH=" + dir; }
};

inline bool
has_locale(const std::string& dir, const char* name)
{
	g_autofree gchar* ctype = g_build_filename(dir.c_str(), name, "LC_CTYPE", nullptr);
	return g_file_test(ctype, G_FILE_TEST_EXISTS);
}

// Makes one locale in dir; "" or what went wrong.
inline std::string
make_locale(const std::string& dir, const LocaleSource& source)
{
	if (has_locale(dir, source.name))
		return {};
	g_autofree gchar* target = g_build_filename(dir.c_str(), source.name, nullptr);
	const gchar* argv[] = {"localedef",    "-i",   source.input, "-f",
	                       source.charmap, target, nullptr};
	g_autofree gchar* err_text{nullptr};
	GError* error{nullptr};
	g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
	             nullptr, nullptr, &err_text, nullptr, &error);
	if (error) {
		std::string problem{error->message};
		g_error_free(error);
		return problem;
	}
	if (!has_locale(dir, source.name))
		return std::string{"localedef made no "} + source.name + ": " + err_text;
	return {};
}

// The locales, made on the first call in a directory named after the test
// program (test programs run at once must not share one).
inline const Locales&
locales()
{
	static const Locales made = [] {
		const char* build_dir = g_getenv("G_TEST_BUILDDIR");
		Locales result;
		const std::string name = std::string{g_get_prgname()} + "-locales";
		g_autofree gchar* dir = g_build_filename(build_dir ? build_dir : ".", name.c_str(),
		                                         nullptr);
		g_mkdir_with_parents(dir, 0755);
		result.dir = dir;
		for (const auto& source : locale_sources) {
			const auto problem{make_locale(result.dir, source)};
			if (!problem.empty()) {
				result.problem = "cannot make the locale " +
				                 std::string{source.name} +
				                 " (localedef from libc-bin, sources from the "
				                 "locales package): " +
				                 problem;
				break;
			}
		}
		return result;
	}();
	return made;
}

} // namespace VekCliTest

#endif /* TEST_VEK_CLI_LOCALES_HH__ */
