// The project's Markdown files, for the tests that hold them to the
// programs: the README's examples and the links between the guides.
#ifndef VEK_TEST_MARKDOWN_HH__
#define VEK_TEST_MARKDOWN_HH__

#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>

namespace VekTest {

// The Markdown files at the top of the source tree and in these
// directories; a guide elsewhere goes unchecked, so add its directory.
constexpr const char* MarkdownDirs[] = {"", "doc", "bench"};

// The Markdown files, as paths below the source directory (G_TEST_SRCDIR),
// sorted within each directory.
inline std::vector<std::string>
markdown_files()
{
	std::vector<std::string> files;
	for (const char* dir : MarkdownDirs) {
		// Not g_test_get_filename: the files are read before the tests run.
		const char* srcdir = g_getenv("G_TEST_SRCDIR");
		g_assert_nonnull(srcdir);
		g_autofree char* path = g_build_filename(srcdir, dir, nullptr);
		GError* error{nullptr};
		g_autoptr(GDir) listing = g_dir_open(path, 0, &error);
		g_assert_no_error(error);
		std::vector<std::string> names;
		while (const char* name = g_dir_read_name(listing))
			if (g_str_has_suffix(name, ".md"))
				names.push_back(*dir ? std::string{dir} + "/" + name : name);
		std::sort(names.begin(), names.end());
		files.insert(files.end(), names.begin(), names.end());
	}
	return files;
}

} // namespace VekTest

#endif /* VEK_TEST_MARKDOWN_HH__ */
