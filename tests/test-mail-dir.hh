// A scratch Maildir of a test's own messages, indexed by vek index, and
// removed with its index when the test program ends.
#ifndef VEK_TEST_MAIL_DIR_HH__
#define VEK_TEST_MAIL_DIR_HH__

#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"

namespace VekTest {

// A message file: its path below the root ("cur/1:2,S") and its bytes.
struct MailFile {
	std::string path;
	std::string text;
};

class MailDir {
public:
	// The Maildir of files in a new scratch directory (named after name),
	// indexed into its own database with $VEK.
	MailDir(const char* name, const std::vector<MailFile>& files)
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp((std::string{name} + "-XXXXXX").c_str(),
		                                       &err);
		g_assert_no_error(err);
		dir_ = made;
		for (const char* sub : {"cur", "new", "tmp"})
			g_assert_cmpint(g_mkdir_with_parents((root() + "/" + sub).c_str(), 0700),
			                ==, 0);
		for (const auto& file : files) {
			// A folder's directories, "archive/cur" for "archive/cur/1:2,S",
			// and the other two that make it a Maildir.
			const auto path = root() + "/" + file.path;
			g_autofree char* dir = g_path_get_dirname(path.c_str());
			g_autofree char* folder = g_path_get_dirname(dir);
			for (const char* sub : {"cur", "new", "tmp"}) {
				const auto made = std::string{folder} + "/" + sub;
				g_assert_cmpint(g_mkdir_with_parents(made.c_str(), 0700), ==, 0);
			}
			write_file(path, file.text);
		}
		const auto ran = run(
			{env("VEK"), "index", "--quiet", "--maildir=" + root(), "--db=" + db()});
		g_assert_cmpint(ran.status, ==, 0);
	}
	MailDir(const MailDir&) = delete;
	MailDir& operator=(const MailDir&) = delete;
	~MailDir()
	{
		g_autofree char* quoted = g_shell_quote(dir_.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}

	std::string root() const { return dir_ + "/mail"; }
	std::string db() const { return dir_ + "/db"; }

private:
	std::string dir_;
};

} // namespace VekTest

#endif /* VEK_TEST_MAIL_DIR_HH__ */
