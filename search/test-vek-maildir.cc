// Tests of what a Maildir's names say: flags, unique names, and the
// directory stamps that let a run skip what did not change.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-maildir.hh"

using namespace Vek::Search;

namespace {
struct FlagsRow {
	const char* name;
	const char* path;
	const char* flags; // blank separated
	const char* unique;
};
} // namespace

static const FlagsRow flags_rows[] = {
	{"seen", "cur/123.host:2,S", "seen", "123.host"},
	{"all", "cur/123.host:2,DFPRST", "draft flagged passed replied seen trashed", "123.host"},
	{"order-of-info", "cur/123.host:2,TSRPFD", "draft flagged passed replied seen trashed",
	 "123.host"},
	{"none", "cur/123.host:2,", "unread", "123.host"},
	{"new-without-info", "new/123.host", "new unread", "123.host"},
	{"new-in-folder", "archive/2024/new/123.host", "new unread", "123.host"},
	{"cur-in-folder", "archive/new/cur/123.host:2,S", "seen", "123.host"},
	{"folder-named-new", "new/cur/1.x:2,S", "seen", "1.x"},
	{"lower-case-custom", "cur/1.x:2,Sa", "seen", "1.x"},
	{"no-info-mark", "cur/1.x:1,S", "unread", "1.x"},
};

static void
test_flags(gconstpointer data)
{
	const auto* row = static_cast<const FlagsRow*>(data);
	std::string flags;
	for (auto flag : flags_of(row->path))
		flags.append(flags.empty() ? "" : " ").append(flag);
	g_assert_cmpstr(flags.c_str(), ==, row->flags);
	const std::string unique{unique_name(row->path)};
	g_assert_cmpstr(unique.c_str(), ==, row->unique);
}

// Stamps go through their text unchanged, untrusted ones and paths with
// blanks included; lines that make no sense are dropped.
static void
test_dir_stamps()
{
	const DirStamps stamps = {
		{"", false, "12:1600000000.000000001"},
		{"cur", true, ""},
		{"My Folder/with blanks", false, "13:1600000000.5"},
		{"My Folder/with blanks/new", true, "14:1600000001.0"},
	};
	const DirStamps back = decode_dir_stamps(encode_dir_stamps(stamps) + "X junk\nM\n\nD 1\n");
	g_assert_cmpuint(back.size(), ==, stamps.size());
	for (size_t i = 0; i < stamps.size(); ++i) {
		g_assert_cmpstr(back[i].path.c_str(), ==, stamps[i].path.c_str());
		g_assert_cmpint(back[i].messages, ==, stamps[i].messages);
		g_assert_cmpstr(back[i].stamp.c_str(), ==, stamps[i].stamp.c_str());
	}
}

// A directory is taken as unchanged only when its inode, both times and,
// on a file system whose change times cannot be trusted, its entry count
// are as its stamp says: a stamp that differs in any of them, or one of an
// older form, has the directory read again.
namespace {
struct StampRow {
	const char* name;
	int field; // of the cur/ stamp to change, "INODE:MTIME:CTIME:ENTRIES"; -1: none
	bool read;
};
} // namespace

static const StampRow stamp_rows[] = {
	{"as-scanned", -1, false}, {"inode", 0, true},   {"mtime", 1, true},
	{"ctime", 2, true},        {"entries", 3, true},
};

static void
test_stamp_fields(gconstpointer data)
{
	const auto& row = *static_cast<const StampRow*>(data);
	g_autofree char* root = g_dir_make_tmp("test-vek-maildir-XXXXXX", nullptr);
	g_assert_nonnull(root);
	const std::string cur = std::string{root} + "/cur", file = cur + "/1.host:2,S";
	const std::string dirs[] = {cur, std::string{root} + "/new", root};
	for (const auto& dir : {dirs[0], dirs[1]})
		g_assert_cmpint(g_mkdir(dir.c_str(), 0700), ==, 0);
	g_assert_true(g_file_set_contents(file.c_str(), "Subject: x\n\ny\n", -1, nullptr));
	// Times in the past, so that the stamps are trusted.
	const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
	for (const auto& dir : dirs)
		g_assert_cmpint(utimensat(AT_FDCWD, dir.c_str(), past, 0), ==, 0);

	DirStamps known = scan_maildir(root, {}).stamps;
	for (auto& stamp : known) {
		if (stamp.path != "cur" || row.field < 0)
			continue;
		g_assert_false(stamp.stamp.empty());
		// The field's first digit changed.
		size_t at = 0;
		for (int i = 0; i < row.field; ++i)
			at = stamp.stamp.find(':', at) + 1;
		stamp.stamp[at] = stamp.stamp[at] == '9' ? '8' : '9';
	}
	const MaildirScan scan = scan_maildir(root, known);
	// Where change times tell every change, the count is not read.
	const bool read = row.read && !(row.field == 3 && keeps_change_times(root));
	g_assert_cmpuint(scan.files.size(), ==, read ? 1 : 0);
	g_assert_cmpint(nothing_changed(scan, known), ==, !read);

	g_assert_cmpint(g_unlink(file.c_str()), ==, 0);
	for (const auto& dir : dirs)
		g_assert_cmpint(g_rmdir(dir.c_str()), ==, 0);
}

// Names as a terminal shows them: every control character and every byte
// that is not UTF-8 as an escape, other text as it is.
namespace {
struct ShownRow {
	const char* name;
	const char* text;
	const char* shown;
};
} // namespace

static const ShownRow shown_rows[] = {
	{"plain", "cur/1.host:2,S", "cur/1.host:2,S"},
	{"utf8-kept", "Entw\xc3\xbcrfe/\xe2\x82\xac/\xf0\x9f\x93\xa7", "Entw\xc3\xbcrfe/\xe2\x82\xac/\xf0\x9f\x93\xa7"},
	{"line-ends-and-tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
	{"osc-title", "\033]0;owned\007x", "\\x1b]0;owned\\x07x"},
	{"clear-screen", "\033[2J\033[H", "\\x1b[2J\\x1b[H"},
	{"del", "a\x7f", "a\\x7f"},
	// A backslash of its own is doubled, so that no name shows as another's
	// escape.
	{"backslash", "a\\x1b", "a\\\\x1b"},
	{"c1-csi-utf8", "\xc2\x9b" "2J", "\\u009b2J"},
	{"c1-csi-byte", "\x9b" "2J", "\\x9b2J"},
	{"nbsp-kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
	{"latin1", "caf\xe9", "caf\\xe9"},
	{"cut-sequence", "\xe2\x82", "\\xe2\\x82"},
	{"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
	{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
	{"beyond-unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

static void
test_shown_name(gconstpointer data)
{
	const auto& row = *static_cast<const ShownRow*>(data);
	const std::string shown = shown_name(row.text);
	g_assert_cmpstr(shown.c_str(), ==, row.shown);
}

struct ExcludedRow {
	const char* name;
	const char* path; // of a directory below the root, or of a file (in_file)
	bool in_file;
	bool excluded;
};

// Globs as a configuration holds them: names, and paths below the root.
const std::vector<std::string> excluded_globs = {"Trash", ".*Spam", "/archive/20??", "Junk*"};

const ExcludedRow excluded_rows[] = {
	{"name", "Trash", false, true},
	{"name-nested", "work/Trash", false, true},
	{"name-is-whole", "Trashcan", false, false},
	{"maildirpp-dot", ".INBOX.Spam", false, true},
	{"case-kept", "trash", false, false},
	{"path-from-root", "archive/2019", false, true},
	{"path-not-deeper", "old/archive/2019", false, false},
	{"path-one-level", "archive/2019/x", false, false},
	{"star-name", "Junk mail", false, true},
	{"file-in-excluded", "Trash/cur/1:2,S", true, true},
	{"file-below-excluded", "archive/2019/lists/new/1", true, true},
	{"file-kept", "lists/cur/1:2,S", true, false},
	{"root-file", "cur/1:2,S", true, false},
};

void
test_excluded(gconstpointer data)
{
	const auto& row = *static_cast<const ExcludedRow*>(data);
	const bool got = row.in_file ? in_excluded_dir(row.path, excluded_globs)
	                             : is_excluded_dir(row.path, excluded_globs);
	g_assert_cmpint(got, ==, row.excluded);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/maildir/flags", flags_rows, test_flags);
	g_test_add_func("/maildir/dir-stamps", test_dir_stamps);
	Vek::add_rows("/maildir/shown-name", shown_rows, test_shown_name);
	Vek::add_rows("/maildir/stamp-fields", stamp_rows, test_stamp_fields);
	Vek::add_rows("/maildir/excluded", excluded_rows, test_excluded);
	return g_test_run();
}
