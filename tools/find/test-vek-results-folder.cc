// Tests of results folders: which folders vek may fill and empty, the links
// it makes, and flags set on them carried back to the originals, through
// the functions and through vek find over an indexed scratch Maildir.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test-programs.hh"
#include "test-support.hh"
#include "vek-results-folder.hh"

using namespace VekFind;

namespace {

// A scratch directory, removed at the end with all below it.
struct Scratch {
	Scratch()
	{
		g_autoptr(GError) err = nullptr;
		g_autofree char* made = g_dir_make_tmp("test-vek-results-XXXXXX", &err);
		// On failure made is null and a std::string cannot be assigned from null, so the error is
		// checked before dir takes the name.
		g_assert_no_error(err);
		dir = made;
	}
	// A failed g_assert aborts the process by default, so this runs after a test that passed and a
	// failed one leaves its directory to look at.
	~Scratch() { VekTest::run({"rm", "-rf", dir}); }
	std::string dir;
};

void
write_file(const std::string& path, const std::string& text)
{
	g_autoptr(GError) err = nullptr;
	// With a length of -1 the text is written up to its first NUL byte.
	g_file_set_contents(path.c_str(), text.c_str(), -1, &err);
	g_assert_no_error(err);
}

void
make_dir(const std::string& path)
{
	// A directory that already exists counts as success, so a second Maildir can be made inside
	// the first.
	g_assert_cmpint(g_mkdir_with_parents(path.c_str(), 0700), ==, 0);
}

bool
exists(const std::string& path)
{
	GStatBuf st;
	// lstat looks at the link itself, so a link whose target is gone still exists here; the checks
	// that a fill removed its old links depend on that.
	return g_lstat(path.c_str(), &st) == 0;
}

// Gives "" for a missing path and for one that is no symbolic link, so expect_link also fails
// where a copy of the message stands instead of a link.
std::string
link_target(const std::string& path)
{
	g_autofree char* target = g_file_read_link(path.c_str(), nullptr);
	return target ? target : "";
}

void
expect_link(const std::string& link, const std::string& target)
{
	// Held in a variable because g_assert_cmpstr keeps the pointer past the expression in which a
	// temporary would die.
	const auto got = link_target(link);
	g_assert_cmpstr(got.c_str(), ==, target.c_str());
}

// A Maildir with cur/ and new/ holding one message of each name.
void
make_maildir(const std::string& root, const std::vector<std::string>& files)
{
	for (const char* sub : {"cur", "new", "tmp"})
		make_dir(root + "/" + sub);
	// The subject repeats the file's path below root, which lets test_command select messages by
	// subject. The Message-ID is a hash of the same path, so equal names in two Maildirs give
	// equal IDs.
	for (const auto& file : files)
		write_file(root + "/" + file,
		           "From: a@example.org\nSubject: " + file + "\nMessage-ID: <" +
		                   std::to_string(std::hash<std::string>{}(file)) +
		                   "@example.org>\n\nbody\n");
}

// What may stand where a results folder is asked for.
enum struct Place { Missing, Empty, Results, Full, File, Link };

struct ClaimRow {
	const char* name;
	Place place;
	bool refused;
	const char* message; // a part of the error, or ""
};

const ClaimRow claim_rows[] = {
	{"missing", Place::Missing, false, ""},
	{"empty", Place::Empty, false, ""},
	{"results", Place::Results, false, ""},
	{"full", Place::Full, true, "it is not empty and not one that vek made"},
	{"file", Place::File, true, "it is no directory"},
	{"link", Place::Link, true, "it is no directory"},
};

// Puts one kind of thing at the results path, asks for a fill with no messages, and checks both
// the outcome and what survives. An empty list still claims the folder and clears its old links.
void
test_claim(gconstpointer data)
{
	const auto& row = *static_cast<const ClaimRow*>(data);
	Scratch scratch;
	make_maildir(scratch.dir + "/mail", {"cur/1.x:2,S"});
	const auto original = scratch.dir + "/mail/cur/1.x:2,S";
	const auto dir = scratch.dir + "/results";
	switch (row.place) {
	case Place::Missing: break;
	case Place::Empty: make_dir(dir); break;
	// The first fill makes the folder one of vek's and links the original; the plain file is added
	// after it. The second fill must then drop the link and keep the file.
	case Place::Results:
		fill_results_folder(dir, {original});
		write_file(dir + "/cur/kept", "a file a client wrote");
		break;
	case Place::Full:
		make_dir(dir);
		write_file(dir + "/precious", "mine");
		break;
	case Place::File: write_file(dir, "mine"); break;
	// The link leads to a real directory, yet the row expects "it is no directory": the path
	// itself is judged, not what it points to.
	case Place::Link:
		g_assert_cmpint(symlink((scratch.dir + "/mail").c_str(), dir.c_str()), ==, 0);
		break;
	}
	try {
		fill_results_folder(dir, {});
		// A failed assertion aborts rather than throws, so the catch below cannot swallow it.
		g_assert_false(row.refused);
	} catch (const FolderError& err) {
		g_assert_true(row.refused);
		const std::string message{err.what()};
		g_assert_nonnull(strstr(message.c_str(), row.message));
		// A refusal has to name the folder as well as the reason.
		g_assert_nonnull(strstr(message.c_str(), dir.c_str()));
	}
	// What was there stays, the original above all.
	g_assert_true(exists(original));
	if (row.place == Place::Full)
		g_assert_true(exists(dir + "/precious"));
	if (!row.refused) {
		g_assert_true(exists(dir + "/" + ResultsMarker));
		g_assert_false(exists(dir + "/cur/1.x:2,S"));
		for (const char* sub : {"cur", "new", "tmp"})
			g_assert_true(g_file_test((dir + "/" + sub).c_str(), G_FILE_TEST_IS_DIR));
	}
	if (row.place == Place::Results)
		g_assert_true(exists(dir + "/cur/kept"));
}

void
test_links()
{
	Scratch scratch;
	const auto mail = scratch.dir + "/mail";
	make_maildir(mail, {"cur/1.x:2,S", "new/2.x"});
	// The same file name in a nested Maildir, so that two originals compete for one link name in
	// cur/.
	make_maildir(mail + "/a", {"cur/1.x:2,S"});
	const auto dir = scratch.dir + "/results";
	fill_results_folder(dir,
	                    {mail + "/cur/1.x:2,S", mail + "/new/2.x", mail + "/a/cur/1.x:2,S"});
	// The name and flags of each original, in cur/ or new/ as it lies; a
	// second of one name gets a number before its flags.
	expect_link(dir + "/cur/1.x:2,S", mail + "/cur/1.x:2,S");
	expect_link(dir + "/new/2.x", mail + "/new/2.x");
	expect_link(dir + "/cur/1.x.1:2,S", mail + "/a/cur/1.x:2,S");
	// A new fill replaces them all.
	fill_results_folder(dir, {mail + "/new/2.x"});
	g_assert_false(exists(dir + "/cur/1.x:2,S"));
	g_assert_false(exists(dir + "/cur/1.x.1:2,S"));
	g_assert_true(exists(dir + "/new/2.x"));
	// Clearing old links must not follow them: the message that is no longer linked is still in
	// the Maildir.
	g_assert_true(exists(mail + "/cur/1.x:2,S"));
}

struct FlagsRow {
	const char* name;
	const char* original; // below the Maildir
	const char* link;     // the link's path in the results folder after the client
	const char* renamed;  // the original's path after, "" for unchanged
	bool indexed;
	const char* problem; // a part of the problem reported, or ""
};

// The link's flags replace the original's, sorted and without repeats: SFF on the link gives FS. A
// message whose link moved from new/ to cur/ moves likewise, and the number in 1.x.1:2,RS is
// dropped, giving 1.x:2,RS. An original that the index does not know keeps its name and is
// reported.
const FlagsRow flags_rows[] = {
	{"flagged", "cur/1.x:2,S", "cur/1.x:2,S", "", true, ""},
	{"flag-set", "cur/1.x:2,S", "cur/1.x:2,FS", "cur/1.x:2,FS", true, ""},
	{"flags-cleared", "cur/1.x:2,FRS", "cur/1.x:2,", "cur/1.x:2,", true, ""},
	{"unsorted", "cur/1.x:2,S", "cur/1.x:2,SFF", "cur/1.x:2,FS", true, ""},
	{"read-from-new", "new/2.x", "cur/2.x:2,S", "cur/2.x:2,S", true, ""},
	{"still-new", "new/2.x", "new/2.x", "", true, ""},
	{"numbered-link", "cur/1.x:2,S", "cur/1.x.1:2,RS", "cur/1.x:2,RS", true, ""},
	{"not-indexed", "cur/1.x:2,S", "cur/1.x:2,FS", "", false, "is not in the index"},
};

void
test_flags(gconstpointer data)
{
	const auto& row = *static_cast<const FlagsRow*>(data);
	Scratch scratch;
	const auto mail = scratch.dir + "/mail";
	make_maildir(mail, {row.original});
	const auto original = mail + "/" + row.original;
	const auto dir = scratch.dir + "/results";
	fill_results_folder(dir, {original});
	// The client's rename of its link.
	const std::string sub = g_str_has_prefix(row.original, "new/") ? "new/" : "cur/";
	// Skips the four characters of "cur/" or "new/", so an original in a row must begin with one
	// of them.
	const auto made = dir + "/" + sub + (row.original + 4);
	const auto link = dir + "/" + row.link;
	if (made != link)
		g_assert_cmpint(g_rename(made.c_str(), link.c_str()), ==, 0);
	// The callback tells whether the index holds a path. It must be asked about the original, not
	// about the link, and a false answer must prevent the rename.
	const auto carried = carry_flags_back(dir, [&](const std::string& path) {
		g_assert_cmpstr(path.c_str(), ==, original.c_str());
		return row.indexed;
	});
	// For an unchanged row this is the original itself, so the next check covers both cases.
	const std::string renamed = *row.renamed ? mail + "/" + row.renamed : original;
	g_assert_true(exists(renamed));
	g_assert_cmpuint(carried.renamed.size(), ==, *row.renamed ? 1 : 0);
	if (*row.renamed) {
		g_assert_false(exists(original));
		g_assert_cmpstr(carried.renamed.front().c_str(), ==, renamed.c_str());
		// The rename would leave the link dangling, so it is pointed at the new path while keeping
		// the client's name: cur/1.x:2,SFF then leads to cur/1.x:2,FS.
		expect_link(link, renamed);
	}
	g_assert_cmpuint(carried.problems.size(), ==, *row.problem ? 1 : 0);
	if (*row.problem)
		g_assert_nonnull(strstr(carried.problems.front().c_str(), row.problem));
}

// A link whose original went away, and one whose name was taken meanwhile:
// reported, nothing renamed over anything.
void
test_flags_problems()
{
	Scratch scratch;
	const auto mail = scratch.dir + "/mail";
	// The third file already has the name that 2.x gets once F is added to its S. It is not
	// linked, so the link can be renamed without a clash in the results folder.
	make_maildir(mail, {"cur/1.x:2,S", "cur/2.x:2,S", "cur/2.x:2,FS"});
	const auto dir = scratch.dir + "/results";
	fill_results_folder(dir, {mail + "/cur/1.x:2,S", mail + "/cur/2.x:2,S"});
	// Renamed after the fill, so the link for 1.x still holds the old path and points nowhere.
	g_assert_cmpint(g_rename((mail + "/cur/1.x:2,S").c_str(), (mail + "/cur/1.x:2,RS").c_str()),
	                ==, 0);
	for (const char* name : {"1.x", "2.x"}) {
		const auto link = dir + "/cur/" + name;
		g_assert_cmpint(g_rename((link + ":2,S").c_str(), (link + ":2,FS").c_str()), ==, 0);
	}
	// Each path is said to be indexed, so the two problems can come only from the files
	// themselves.
	const auto carried = carry_flags_back(dir, [](const std::string&) { return true; });
	g_assert_cmpuint(carried.renamed.size(), ==, 0);
	g_assert_cmpuint(carried.problems.size(), ==, 2);
	// The indices expect the problems in the order 1.x, 2.x.
	g_assert_nonnull(strstr(carried.problems[0].c_str(), "is gone"));
	g_assert_nonnull(strstr(carried.problems[1].c_str(), "cannot rename"));
	for (const char* left : {"cur/1.x:2,RS", "cur/2.x:2,S", "cur/2.x:2,FS"})
		g_assert_true(exists(mail + "/" + left));
	// No results folder, no carrying back.
	g_assert_cmpint(g_unlink((dir + "/" + ResultsMarker).c_str()), ==, 0);
	try {
		carry_flags_back(dir, [](const std::string&) { return true; });
		g_assert_not_reached();
	} catch (const FolderError& err) {
		g_assert_nonnull(strstr(err.what(), "is no results folder"));
	}
}

// Runs the program named by the VEK environment variable with a fixed time zone, and with a
// configuration directory that keeps the user's own settings out of the results.
VekTest::Ran
run_vek(const std::vector<std::string>& args)
{
	VekTest::Argv argv{VekTest::env("VEK")};
	argv.insert(argv.end(), args.begin(), args.end());
	return VekTest::run(argv, {"TZ=UTC", "XDG_CONFIG_HOME=/nonexistent"});
}

// Through vek find: a search fills the folder, a flag set there reaches
// the original and the index with --sync-flags or the next search.
struct CommandRow {
	const char* name;
	bool by_search; // the next --output-folder run carries back, else --sync-flags
};

const CommandRow command_rows[] = {
	{"sync-flags", false},
	{"next-search", true},
};

void
test_command(gconstpointer data)
{
	const auto& row = *static_cast<const CommandRow*>(data);
	Scratch scratch;
	const auto mail = scratch.dir + "/mail";
	// 3.x matches neither search and shows that the folder gets the matches alone.
	make_maildir(mail, {"cur/1.x:2,S", "new/2.x", "cur/3.x:2,S"});
	const auto db = "--db=" + scratch.dir + "/db";
	const auto dir = scratch.dir + "/results";
	auto ran = run_vek({"index", "--quiet", "--maildir=" + mail, db});
	g_assert_true(ran.ok);
	ran = run_vek({"find", db, "--output-folder=" + dir, "subject:1.x or subject:2.x"});
	g_assert_true(ran.ok);
	g_assert_cmpstr(ran.out.c_str(), ==, "");
	g_assert_true(exists(dir + "/cur/1.x:2,S"));
	g_assert_true(exists(dir + "/new/2.x"));
	g_assert_false(exists(dir + "/cur/3.x:2,S"));
	g_assert_cmpint(g_rename((dir + "/cur/1.x:2,S").c_str(), (dir + "/cur/1.x:2,FS").c_str()),
	                ==, 0);
	// The index still has 1.x without its flag, so flag:flagged finds it only if the search
	// carries flags back before it runs the query. The folder is refilled after that, which
	// removes the link to 2.x.
	ran = row.by_search ? run_vek({"find", db, "--output-folder=" + dir, "flag:flagged"})
	                    : run_vek({"find", db, "--sync-flags=" + dir});
	g_assert_cmpstr(ran.err.c_str(), ==, "");
	g_assert_true(ran.ok);
	g_assert_true(exists(mail + "/cur/1.x:2,FS"));
	g_assert_false(exists(mail + "/cur/1.x:2,S"));
	// No index run comes between, so this answer shows that carrying back updated both the flag
	// and the path in the index.
	ran = run_vek({"find", db, "--format=path", "flag:flagged"});
	g_assert_true(ran.ok);
	const auto expected = mail + "/cur/1.x:2,FS\n";
	g_assert_cmpstr(ran.out.c_str(), ==, expected.c_str());
	if (row.by_search) {
		g_assert_true(exists(dir + "/cur/1.x:2,FS"));
		g_assert_false(exists(dir + "/new/2.x"));
	}
}

void
test_command_refusals()
{
	Scratch scratch;
	make_maildir(scratch.dir + "/mail", {"cur/1.x:2,S"});
	const auto db = "--db=" + scratch.dir + "/db";
	g_assert_true(run_vek({"index", "--quiet", "--maildir=" + scratch.dir + "/mail", db}).ok);
	// The Maildir itself is no results folder.
	auto ran = run_vek({"find", db, "--output-folder=" + scratch.dir + "/mail", "*"});
	g_assert_cmpint(ran.status, ==, 2);
	g_assert_nonnull(strstr(ran.err.c_str(), "vek find: refusing to use"));
	g_assert_true(exists(scratch.dir + "/mail/cur/1.x:2,S"));
	ran = run_vek({"find", db, "--sync-flags=" + scratch.dir + "/mail"});
	g_assert_cmpint(ran.status, ==, 2);
	g_assert_nonnull(strstr(ran.err.c_str(), "is no results folder"));
	// This folder would be refused too, so the expected message shows that the stray query is
	// rejected before the folder is looked at.
	ran = run_vek({"find", db, "--sync-flags=" + scratch.dir + "/mail", "*"});
	g_assert_cmpint(ran.status, ==, 2);
	g_assert_nonnull(strstr(ran.err.c_str(), "--sync-flags takes no query"));
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	// Each table row reaches its test as the data pointer; the tables are static, so the pointers
	// are still valid when g_test_run calls the tests.
	Vek::add_rows("/results-folder/claim", claim_rows, test_claim);
	g_test_add_func("/results-folder/links", test_links);
	Vek::add_rows("/results-folder/flags", flags_rows, test_flags);
	g_test_add_func("/results-folder/flags-problems", test_flags_problems);
	Vek::add_rows("/results-folder/command", command_rows, test_command);
	g_test_add_func("/results-folder/command-refusals", test_command_refusals);
	return g_test_run();
}
