// Fixtures shared by the tests of the support library vek-util: a
// temporary directory per test, scoped environment variables and current
// directory, small file helpers and the library's expected log records.
//
// Every test that touches the file system works in a directory of its own
// that it makes and removes. Nothing relies on permission bits, as root
// (CI) passes every access test. Tests that need a fresh process (the home
// directory and the temporary directory are cached by GLib, the UTF-8 answer
// by the library) run their checks in a subprocess.
#ifndef VEK_TEST_VEK_UTIL_HH__
#define VEK_TEST_VEK_UTIL_HH__

#include <climits>
#include <cstdio>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-util.h"
// Open descriptors nftw may use while removing a test directory; the
// directories are a few levels deep.
constexpr int kRemoveMaxFds = 16;

inline int
remove_entry(const char* fpath, const struct stat*, int, struct FTW*)
{
	return remove(fpath);
}

// A temporary directory for one test, removed with all it holds.
class TmpDir {
public:
	TmpDir()
	{
		GError* err{};
		g_autofree char* dir = g_dir_make_tmp("vek-util-XXXXXX", &err);
		g_assert_no_error(err);
		path_ = dir;
		char resolved[PATH_MAX];
		g_assert_nonnull(realpath(path_.c_str(), resolved));
		real_ = resolved;
	}
	~TmpDir() { nftw(path_.c_str(), remove_entry, kRemoveMaxFds, FTW_DEPTH | FTW_PHYS); }
	TmpDir(const TmpDir&) = delete;
	TmpDir& operator=(const TmpDir&) = delete;

	const std::string& path() const { return path_; }
	const std::string& real() const { return real_; }
	std::string operator/(const std::string& name) const { return path_ + "/" + name; }

	// Row texts name places in the directory: a leading "@" stands for
	// the directory as made, a leading "^" for it resolved.
	std::string place(const char* text) const
	{
		if (text[0] == '@')
			return path_ + (text + 1);
		if (text[0] == '^')
			return real_ + (text + 1);
		return text;
	}

private:
	std::string path_;
	std::string real_;
};

// An environment variable set (or, for nullptr, unset) for one scope.
class EnvGuard {
public:
	EnvGuard(const char* name, const char* value) : name_{name}
	{
		if (const char* old = g_getenv(name)) {
			had_ = true;
			old_ = old;
		}
		if (value)
			g_setenv(name, value, TRUE);
		else
			g_unsetenv(name);
	}
	EnvGuard(const char* name, const std::string& value) : EnvGuard(name, value.c_str()) {}
	~EnvGuard()
	{
		if (had_)
			g_setenv(name_.c_str(), old_.c_str(), TRUE);
		else
			g_unsetenv(name_.c_str());
	}
	EnvGuard(const EnvGuard&) = delete;
	EnvGuard& operator=(const EnvGuard&) = delete;

private:
	std::string name_;
	bool had_{};
	std::string old_;
};

// The current directory changed for one scope.
class CwdGuard {
public:
	explicit CwdGuard(const std::string& dir) : old_{g_get_current_dir()}
	{
		g_assert_cmpint(g_chdir(dir.c_str()), ==, 0);
	}
	~CwdGuard()
	{
		if (g_chdir(old_) != 0)
			g_error("cannot return to %s", old_);
		g_free(old_);
	}
	CwdGuard(const CwdGuard&) = delete;
	CwdGuard& operator=(const CwdGuard&) = delete;

private:
	char* old_;
};

inline void
write_file(const std::string& path, const std::string& content, mode_t mode = 0644)
{
	GError* err{};
	g_file_set_contents(path.c_str(), content.c_str(), static_cast<gssize>(content.size()),
			    &err);
	g_assert_no_error(err);
	g_assert_cmpint(g_chmod(path.c_str(), mode), ==, 0);
}

inline std::string
read_file(const std::string& path)
{
	g_autofree char* content{};
	GError* err{};
	g_file_get_contents(path.c_str(), &content, nullptr, &err);
	g_assert_no_error(err);
	return content;
}

// A critical precondition report of the library, as GLib words it.
inline void
expect_precondition(const char* func, const char* expr)
{
	g_autofree char* msg = g_strdup_printf("%s: assertion '%s' failed", func, expr);
	g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, msg);
}

inline void
expect_warning(const std::string& msg)
{
	g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, msg.c_str());
}

// A caller's mistake: call passes NULL for a pointer and tells whether the
// failure value came back; func reports it with the expression expr.
struct NullArgRow {
	const char* name;
	const char* func;
	const char* expr;
	bool (*call)();
};

// Runs in a subprocess, so that a crash, the fault this looks for, fails the
// row instead of ending the program.
inline void
test_null_argument(gconstpointer data)
{
	const auto& row = *static_cast<const NullArgRow*>(data);
	if (g_test_subprocess()) {
		expect_precondition(row.func, row.expr);
		g_assert_true(row.call());
		g_test_assert_expected_messages();
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

#endif /* VEK_TEST_VEK_UTIL_HH__ */
