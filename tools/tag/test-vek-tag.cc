// Tests of vek tag, dump and restore, run as people run them: tags given and
// taken, shown and searched, kept through a change of the mail and through
// kills, written out and read back exactly.
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <xapian.h>

#include "test-programs.hh"
#include "test-support.hh"
#include "vek-index-state.hh"
#include "vek-schema.hh"

using namespace VekTest;

namespace {

constexpr int ExitOk = 0, ExitNone = 1, ExitTrouble = 2;

// A Maildir of three messages and an index of it, removed at the end.
struct Fixture {
	Fixture()
	{
		g_autofree char* made = g_dir_make_tmp("test-vek-tag-XXXXXX", nullptr);
		dir = made;
		mail = dir + "/mail";
		db = dir + "/db";
		for (const char* sub :
		     {"/cur", "/new", "/tmp", "/lists/cur", "/lists/new", "/lists/tmp"})
			g_mkdir_with_parents((mail + sub).c_str(), 0700);
		add("new/1.M1", "one@example.com", "one");
		add("cur/2.M2:2,S", "two@example.com", "two");
		add("lists/cur/3.M3:2,RS", "three@example.com", "three");
		index();
	}
	~Fixture() { run({"rm", "-rf", dir}); }

	void add(const std::string& path, const std::string& msgid,
	         const std::string& subject) const
	{
		write_file(mail + "/" + path, "Message-ID: <" + msgid + ">\nSubject: " + subject +
		                                      "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n" +
		                                      subject + "word\n");
	}
	// A message without a Message-ID, cur/4.M4:2,S.
	void add_nameless() const
	{
		write_file(mail + "/cur/4.M4:2,S",
		           "Subject: nameless\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nnamelessword\n");
	}
	void index() const { g_assert_true(vek({"index", "-q", "--maildir=" + mail}).ok); }
	// vek with args and --db, in an empty configuration.
	Ran vek(Argv args, const Argv& env_vars = {}) const
	{
		args.insert(args.begin() + 1, "--db=" + db);
		args.insert(args.begin(), env("VEK"));
		Argv vars{"XDG_CONFIG_HOME=" + dir + "/config"};
		vars.insert(vars.end(), env_vars.begin(), env_vars.end());
		return run(args, vars);
	}
	std::string dump() const { return vek({"dump"}).out; }
	std::string paths(const std::string& query) const
	{
		return vek({"find", "--format=path", "--exclude=false", query}).out;
	}

	std::string dir, mail, db;
};

// What a fresh index holds: new mail tagged inbox and unread, the flags'
// tags after the flags.
constexpr const char* FreshDump = "+inbox +unread -- id:one@example.com\n"
				  "+inbox +replied -- id:three@example.com\n"
				  "+inbox -- id:two@example.com\n";

struct TagRow {
	const char* name;
	std::vector<const char*> args; // after "tag"
	int status;
	const char* dump; // after the run; nullptr: FreshDump, unchanged
	const char* err;  // a part of the error output, or ""
};

const TagRow tag_rows[] = {
	{"add-remove",
         {"+Work", "-inbox", "--", "subject:one"},
         ExitOk,
         "+unread +work -- id:one@example.com\n"
         "+inbox +replied -- id:three@example.com\n"
         "+inbox -- id:two@example.com\n",
         ""},
	{"no-dashes",
         {"+todo", "maildir:/lists"},
         ExitOk,
         "+inbox +unread -- id:one@example.com\n"
         "+inbox +replied +todo -- id:three@example.com\n"
         "+inbox -- id:two@example.com\n",
         ""},
	{"all",
         {"-inbox", "--", "*"},
         ExitOk,
         "+unread -- id:one@example.com\n"
         "+replied -- id:three@example.com\n"
         "-- id:two@example.com\n",
         ""},
	{"by-tag",
         {"+seen-later", "--", "TAG:Unread"},
         ExitOk,
         "+inbox +seen-later +unread -- id:one@example.com\n"
         "+inbox +replied -- id:three@example.com\n"
         "+inbox -- id:two@example.com\n",
         ""},
	{"no-match", {"+x", "--", "subject:nothing"}, ExitNone, nullptr, ""},
	{"bad-tag", {"+a(b", "--", "*"}, ExitTrouble, nullptr, "'+a(b' names no tag"},
	{"no-change", {"--", "*"}, ExitTrouble, nullptr, "no +TAG or -TAG"},
	{"no-query", {"+x"}, ExitTrouble, nullptr, "no query given"},
	{"bad-query", {"+x", "--", "tag:\"a b\""}, ExitTrouble, nullptr, "names no tag"},
	{"bad-batch", {"--batch=0", "+x", "--", "*"}, ExitTrouble, nullptr, "--batch takes"},
};

void
test_tag(gconstpointer data)
{
	const auto& row = *static_cast<const TagRow*>(data);
	const Fixture fixture;
	Argv args{"tag"};
	args.insert(args.end(), row.args.begin(), row.args.end());
	const auto ran = fixture.vek(args);
	g_assert_cmpint(ran.status, ==, row.status);
	g_assert_nonnull(std::strstr(ran.err.c_str(), row.err));
	const auto dump = fixture.dump();
	g_assert_cmpstr(dump.c_str(), ==, row.dump ? row.dump : FreshDump);
}

// The tags of the Maildir flags rename the files, and the renames are what
// the index holds: the next run finds nothing to change.
struct FlagRow {
	const char* name;
	const char* change;
	const char* query;
	const char* path; // below the Maildir, after
};

const FlagRow flag_rows[] = {
	{"read-moves-to-cur", "-unread", "subject:one", "cur/1.M1:2,S"},
	{"flagged", "+flagged", "subject:two", "cur/2.M2:2,FS"},
	{"unread-again", "+unread", "subject:three", "lists/cur/3.M3:2,R"},
	{"trashed", "+trashed", "subject:three", "lists/cur/3.M3:2,RST"},
	{"other-tag-no-rename", "+work", "subject:two", "cur/2.M2:2,S"},
};

void
test_flags(gconstpointer data)
{
	const auto& row = *static_cast<const FlagRow*>(data);
	const Fixture fixture;
	g_assert_true(fixture.vek({"tag", row.change, "--", row.query}).ok);
	const auto want = fixture.mail + "/" + row.path + "\n";
	const auto found = fixture.paths(row.query);
	g_assert_cmpstr(found.c_str(), ==, want.c_str());
	g_assert_true(g_file_test((fixture.mail + "/" + row.path).c_str(), G_FILE_TEST_EXISTS));
	const auto dump = fixture.dump();
	const auto indexed = fixture.vek({"index", "--maildir=" + fixture.mail});
	g_assert_true(indexed.ok);
	g_assert_nonnull(std::strstr(indexed.err.c_str(), " 0 moved,"));
	const auto after = fixture.dump();
	g_assert_cmpstr(after.c_str(), ==, dump.c_str());
}

// Without maildir.synchronize_flags the flag tags are tags like others: no
// file is renamed, and the files' flags change no tag.
void
test_flags_apart()
{
	const Fixture fixture;
	g_mkdir_with_parents((fixture.dir + "/config/vek").c_str(), 0700);
	write_file(fixture.dir + "/config/vek/config", "[maildir]\nsynchronize_flags=false\n");
	g_assert_true(fixture.vek({"tag", "-unread", "+flagged", "--", "subject:one"}).ok);
	const auto found = fixture.paths("subject:one");
	const auto want = fixture.mail + "/new/1.M1\n";
	g_assert_cmpstr(found.c_str(), ==, want.c_str());
	g_assert_cmpint(g_rename((fixture.mail + "/cur/2.M2:2,S").c_str(),
	                         (fixture.mail + "/cur/2.M2:2,RS").c_str()),
	                ==, 0);
	fixture.index();
	const auto dump = fixture.dump();
	g_assert_cmpstr(dump.c_str(), ==,
	                "+flagged +inbox -- id:one@example.com\n"
	                "+inbox +replied -- id:three@example.com\n"
	                "+inbox -- id:two@example.com\n");
}

// Excluded tags are left out unless the query names them.
struct ExcludeRow {
	const char* name;
	std::vector<const char*> args; // of find, after --count
	const char* count;
	const char* excluded = nullptr; // search.exclude_tags; nullptr: the default
};

const ExcludeRow exclude_rows[] = {
	{"hidden", {"*"}, "1\n"},
	{"named", {"tag:spam"}, "1\n"},
	{"named-in-or", {"tag:deleted or tag:spam"}, "2\n"},
	{"named-one-other-hidden", {"tag:deleted or subject:three"}, "1\n"},
	{"exclude-false", {"--exclude=false", "*"}, "3\n"},
	// A tag of a flag, which the index holds in a value slot.
	{"flag-tag-hidden", {"subject:three or subject:one"}, "1\n", "replied"},
	{"flag-tag-named", {"is:replied"}, "1\n", "replied"},
};

void
test_exclude(gconstpointer data)
{
	const auto& row = *static_cast<const ExcludeRow*>(data);
	const Fixture fixture;
	g_assert_true(fixture.vek({"tag", "+spam", "--", "subject:two"}).ok);
	g_assert_true(fixture.vek({"tag", "+deleted", "--", "subject:three"}).ok);
	if (row.excluded) {
		g_mkdir_with_parents((fixture.dir + "/config/vek").c_str(), 0700);
		write_file(fixture.dir + "/config/vek/config",
		           std::string{"[search]\nexclude_tags="} + row.excluded + ";\n");
	}
	Argv args{"find", "--count"};
	args.insert(args.end(), row.args.begin(), row.args.end());
	const auto ran = fixture.vek(args);
	g_assert_cmpstr(ran.out.c_str(), ==, row.count);
}

// Tags are kept through what happens to the mail: a file that changes, one
// that a mail reader renames (its flag tags follow), one moved to another
// folder; new mail gets the tags of the configuration.
void
test_kept()
{
	const Fixture fixture;
	g_assert_true(fixture.vek({"tag", "+keep", "--", "*"}).ok);
	fixture.add("new/1.M1", "one@example.com", "one changed at length");
	g_assert_cmpint(g_rename((fixture.mail + "/cur/2.M2:2,S").c_str(),
	                         (fixture.mail + "/cur/2.M2:2,FS").c_str()),
	                ==, 0);
	g_assert_cmpint(g_rename((fixture.mail + "/lists/cur/3.M3:2,RS").c_str(),
	                         (fixture.mail + "/cur/3.M3:2,S").c_str()),
	                ==, 0);
	g_mkdir_with_parents((fixture.dir + "/config/vek").c_str(), 0700);
	write_file(fixture.dir + "/config/vek/config", "[new]\ntags=Fresh;\n");
	fixture.add("new/4.M4", "four@example.com", "four");
	fixture.index();
	const auto dump = fixture.dump();
	g_assert_cmpstr(dump.c_str(), ==,
	                "+fresh +unread -- id:four@example.com\n"
	                "+inbox +keep +unread -- id:one@example.com\n"
	                "+inbox +keep -- id:three@example.com\n"
	                "+flagged +inbox +keep -- id:two@example.com\n");
	const auto changed = fixture.vek({"find", "--count", "tag:keep and subject:length"});
	g_assert_cmpstr(changed.out.c_str(), ==, "1\n");
}

// A dump read back gives every message exactly its tags again, from a file
// or standard input; a line that cannot be read changes nothing.
void
test_dump_restore()
{
	const Fixture fixture;
	g_assert_true(fixture.vek({"tag", "+a", "+b", "-inbox", "--", "subject:two"}).ok);
	const std::string file = fixture.dir + "/tags";
	g_assert_true(fixture.vek({"dump", "--output=" + file}).ok);
	const auto dumped = read_file(file);
	g_assert_true(dumped == fixture.dump());
	g_assert_true(fixture.vek({"tag", "-a", "+c", "+inbox", "--", "*"}).ok);
	g_assert_true(fixture.vek({"restore", "--input=" + file}).ok);
	g_assert_true(fixture.dump() == dumped);

	write_file(file, "+x -- id:two@example.com\n+bad(tag -- id:one@example.com\n");
	const auto bad = fixture.vek({"restore", "--input=" + file});
	g_assert_cmpint(bad.status, ==, ExitTrouble);
	g_assert_nonnull(std::strstr(bad.err.c_str(), (file + ":2: ").c_str()));
	g_assert_true(fixture.dump() == dumped);
	const auto missing = fixture.vek({"restore", "--input=" + fixture.dir + "/none"});
	g_assert_cmpint(missing.status, ==, ExitTrouble);
}

// Message-IDs with what a line cannot hold as it is go out escaped and come
// back as they were.
void
test_dump_escapes()
{
	const Fixture fixture;
	fixture.add("cur/5.M5:2,S", "odd 100%\tid@example.com", "five");
	fixture.index();
	g_assert_true(fixture.vek({"tag", "+odd", "--", "subject:five"}).ok);
	const auto dump = fixture.dump();
	g_assert_nonnull(
		std::strstr(dump.c_str(), "+inbox +odd -- id:odd%20100%25%09id@example.com\n"));
	g_assert_true(fixture.vek({"tag", "-odd", "--", "*"}).ok);
	const std::string file = fixture.dir + "/tags";
	write_file(file, dump);
	g_assert_true(fixture.vek({"restore", "--input=" + file}).ok);
	g_assert_true(fixture.dump() == dump);
}

// A tagging run or a restore killed after N changes leaves each message's
// tags as before or as after, the committed batches after.
struct KillRow {
	const char* name;
	const char* command;
	int after;
};

const KillRow kill_rows[] = {
	{"tag-first", "tag", 1},
	{"tag-batch-end", "tag", 40},
	{"tag-midway", "tag", 97},
	{"restore-midway", "restore", 63},
};

constexpr int KillMessages = 150;
constexpr int KillBatch = 20;

void
test_killed(gconstpointer data)
{
	const auto& row = *static_cast<const KillRow*>(data);
	const Fixture fixture;
	for (int i = 0; i < KillMessages; ++i)
		fixture.add("cur/k" + std::to_string(i) + ":2,S",
		            "k" + std::to_string(i) + "@example.com", "kill");
	fixture.index();
	const auto before = fixture.dump();
	g_assert_true(fixture.vek({"tag", "+after", "-inbox", "--", "subject:kill"}).ok);
	const auto after = fixture.dump();
	const std::string file = fixture.dir + "/after";
	write_file(file, after);
	g_assert_true(fixture.vek({"tag", "-after", "+inbox", "--", "subject:kill"}).ok);
	g_assert_true(fixture.dump() == before);

	const std::string batch = "--batch=" + std::to_string(KillBatch);
	const Argv args = std::string{row.command} == "tag"
	                          ? Argv{"tag", batch, "+after", "-inbox", "--", "subject:kill"}
	                          : Argv{"restore", batch, "--input=" + file};
	const auto killed = fixture.vek(args,
	                                {"VEK_TAG_TEST_KILL_AFTER=" + std::to_string(row.after)});
	g_assert_cmpint(killed.status, ==, -1);
	const auto then = lines_of(fixture.dump());
	const auto old_lines = lines_of(before), new_lines = lines_of(after);
	g_assert_cmpuint(then.size(), ==, old_lines.size());
	size_t changed = 0;
	for (size_t i = 0; i < then.size(); ++i) {
		g_assert_true(then[i] == old_lines[i] || then[i] == new_lines[i]);
		changed += then[i] != old_lines[i];
	}
	// What was committed, whole batches, and nothing after the kill.
	g_assert_cmpuint(changed % KillBatch, ==, 0);
	g_assert_cmpuint(changed, <=, static_cast<size_t>(row.after));
	// The run again finishes the work.
	g_assert_true(fixture.vek(args).ok);
	g_assert_true(fixture.dump() == after);
}

// A tag run leaves an index that a complete run of vek index vouched for
// vouched for (its state follows the database), so that the next command
// need not read it through; one killed, even before its first commit (the
// writer's opening changed the database's files), or run on an index that
// a killed run left, leaves it unvouched.
struct VouchRow {
	const char* name;
	const char* index_kill; // VEK_INDEX_TEST_KILL_AFTER of a run before; nullptr: none
	const char* tag_kill;   // VEK_TAG_TEST_KILL_AFTER; nullptr: not killed
	bool vouched;
};

const VouchRow vouch_rows[] = {
	{"complete", nullptr, nullptr, true},
	{"killed-before-commit", nullptr, "1", false},
	{"killed-after-commit", nullptr, "3", false},
	{"after-killed-index", "2", nullptr, false},
};

// Whether the state of the index at db vouches for it as it is.
bool
state_vouches(const std::string& db)
{
	Vek::Search::IndexState state;
	return Vek::Search::read_index_state(db, state) && !state.database.empty() &&
	       state.database == Vek::Search::database_stamp(db);
}

void
test_vouched(gconstpointer data)
{
	const auto& row = *static_cast<const VouchRow*>(data);
	const Fixture fixture;
	g_assert_true(state_vouches(fixture.db));
	if (row.index_kill) {
		for (const char* name : {"cur/v1:2,S", "cur/v2:2,S", "cur/v3:2,S"})
			fixture.add(name, std::string{name + 4} + "@example.com", "vouch");
		const auto killed = fixture.vek(
			{"index", "-q", "--batch=1", "--maildir=" + fixture.mail},
			{std::string{"VEK_INDEX_TEST_KILL_AFTER="} + row.index_kill});
		g_assert_cmpint(killed.status, ==, -1);
		g_assert_false(state_vouches(fixture.db));
	}
	const Argv tag{"tag", "--batch=2", "+seen", "-inbox", "--", "*"};
	if (row.tag_kill) {
		const auto killed = fixture.vek(
			tag, {std::string{"VEK_TAG_TEST_KILL_AFTER="} + row.tag_kill});
		g_assert_cmpint(killed.status, ==, -1);
	} else {
		g_assert_true(fixture.vek(tag).ok);
	}
	g_assert_true(state_vouches(fixture.db) == row.vouched);
	// Vouched or read through, the index is the same to the next run.
	fixture.index();
	g_assert_true(state_vouches(fixture.db));
}

// A rebuild keeps every tag, also when killed while it reads: the next run
// gives them back; a flag changed by a mail reader meanwhile is the file's.
struct RebuildRow {
	const char* name;
	const char* kill_after; // messages read; nullptr: not killed
};

const RebuildRow rebuild_rows[] = {
	{"whole", nullptr},
	{"killed-first", "1"},
	{"killed-later", "3"},
};

void
test_rebuild(gconstpointer data)
{
	const auto& row = *static_cast<const RebuildRow*>(data);
	const Fixture fixture;
	g_assert_true(
		fixture.vek({"tag", "+work", "-inbox", "--", "subject:one or subject:two"}).ok);
	g_assert_true(fixture.vek({"tag", "+spam", "--", "subject:three"}).ok);
	const auto before = fixture.dump();
	const Argv rebuild{"index", "-q", "--rebuild", "--maildir=" + fixture.mail};
	if (row.kill_after) {
		const auto killed = fixture.vek(
			rebuild, {std::string{"VEK_INDEX_TEST_KILL_AFTER="} + row.kill_after});
		g_assert_cmpint(killed.status, ==, -1);
		// Until a run gives the kept tags back, a change would be
		// overwritten by them and a dump would lack them.
		for (const Argv& args : {Argv{"tag", "+lost", "--", "*"}, Argv{"dump"}}) {
			const auto refused = fixture.vek(args);
			g_assert_cmpint(refused.status, ==, ExitTrouble);
			g_assert_nonnull(std::strstr(refused.err.c_str(), "run 'vek index' first"));
		}
		fixture.index();
	} else {
		g_assert_true(fixture.vek(rebuild).ok);
	}
	g_assert_true(fixture.dump() == before);
	// Once given back, they are not given again over newer ones.
	g_assert_true(fixture.vek({"tag", "+later", "--", "*"}).ok);
	const auto later = fixture.dump();
	fixture.index();
	g_assert_true(fixture.dump() == later);
}

// An index of an older schema is refused with a word on --rebuild, which
// makes it anew.
void
test_rebuild_old()
{
	const Fixture fixture;
	const auto stub = read_file(fixture.db + "/XAPIANDB");
	const auto main_name = stub.substr(stub.find(' ') + 1,
	                                   stub.find('\n') - stub.find(' ') - 1);
	{
		Xapian::WritableDatabase db{fixture.db + "/" + main_name};
		db.set_metadata("vek-schema", "4");
		db.commit();
	}
	const auto refused = fixture.vek({"index", "--maildir=" + fixture.mail, "--hooks"});
	g_assert_cmpint(refused.status, ==, ExitTrouble);
	g_assert_nonnull(std::strstr(refused.err.c_str(), "'vek index --rebuild' makes it anew"));
	g_assert_true(fixture.vek({"index", "-q", "--rebuild", "--maildir=" + fixture.mail}).ok);
	g_assert_true(fixture.dump() == FreshDump);
}

// A message without a Message-ID is dumped by the key of its content, and
// a rebuild keeps its tags, also of an index from before keys, which has
// none to dump.
struct KeyedRow {
	const char* name;
	bool keys_held; // false: the index holds no message keys
};

const KeyedRow keyed_rows[] = {
	{"keys-held", true},
	{"before-keys", false},
};

void
test_without_msgid(gconstpointer data)
{
	const auto& row = *static_cast<const KeyedRow*>(data);
	const Fixture fixture;
	fixture.add_nameless();
	fixture.index();
	g_assert_true(fixture.vek({"tag", "+kept", "--", "subject:nameless"}).ok);
	const auto before = fixture.dump();
	g_assert_nonnull(std::strstr(before.c_str(), "+inbox +kept -- id:vek-sha1-"));
	if (!row.keys_held) {
		const auto stub = read_file(fixture.db + "/XAPIANDB");
		const auto main_name = stub.substr(stub.find(' ') + 1,
		                                   stub.find('\n') - stub.find(' ') - 1);
		Xapian::WritableDatabase db{fixture.db + "/" + main_name};
		for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
			Xapian::Document doc = db.get_document(*it);
			doc.remove_value(Vek::Search::SlotMessage);
			db.replace_document(*it, doc);
		}
		db.set_metadata("vek-schema", "4");
		db.commit();
	}
	g_assert_true(fixture.vek({"index", "-q", "--rebuild", "--maildir=" + fixture.mail}).ok);
	g_assert_true(fixture.dump() == before);
	const auto kept = fixture.paths("tag:kept");
	g_assert_nonnull(std::strstr(kept.c_str(), "/cur/4.M4:2,S\n"));
}

// A tag belongs to the message: given to both of its files when one of
// them matches.
void
test_message_tags()
{
	const Fixture fixture;
	fixture.add("lists/cur/4.M4:2,S", "two@example.com", "two");
	fixture.index();
	g_assert_true(fixture.vek({"tag", "+kept", "--", "maildir:/lists and twoword"}).ok);
	const auto both = fixture.vek({"find", "--count", "--files", "tag:kept"}).out;
	g_assert_cmpstr(both.c_str(), ==, "2\n");
}

// A new file of a message the index holds takes the message's tags, not
// new mail's; the tags that follow the flags stay the file's own.
struct CopyRow {
	const char* name;
	const char* source;              // the file copied, below the Maildir
	std::vector<const char*> copies; // its copies, made before one run
	bool source_gone;                // moved away under a new name
	const char* batch;               // of the run that finds the copies
	bool rebuild;                    // then vek index --rebuild
	// The files of each tag after it, by path, sorted.
	const char* kept;
	const char* inbox;
	const char* unread;
};

constexpr const char* InboxAlone = "lists/cur/3.M3:2,RS new/1.M1";

const CopyRow copy_rows[] = {
	{"other-folder",
         "cur/2.M2:2,S",
         {"lists/cur/5.M5:2,S"},
         false,
         "0",
         false,
         "cur/2.M2:2,S cur/4.M4:2,S lists/cur/5.M5:2,S",
         InboxAlone,
         "new/1.M1"},
	{"two-in-one-run",
         "cur/2.M2:2,S",
         {"lists/cur/5.M5:2,S", "lists/new/6.M6"},
         false,
         "0",
         false,
         "cur/2.M2:2,S cur/4.M4:2,S lists/cur/5.M5:2,S lists/new/6.M6",
         InboxAlone,
         "lists/new/6.M6 new/1.M1"},
	// Written by part writers, while the lookups read the main database.
	{"two-in-parts",
         "cur/2.M2:2,S",
         {"lists/cur/5.M5:2,S", "lists/new/6.M6"},
         false,
         "1",
         false,
         "cur/2.M2:2,S cur/4.M4:2,S lists/cur/5.M5:2,S lists/new/6.M6",
         InboxAlone,
         "lists/new/6.M6 new/1.M1"},
	{"without-msgid",
         "cur/4.M4:2,S",
         {"lists/cur/7.M7:2,S"},
         false,
         "0",
         false,
         "cur/2.M2:2,S cur/4.M4:2,S lists/cur/7.M7:2,S",
         InboxAlone,
         "new/1.M1"},
	{"moved-renamed",
         "cur/2.M2:2,S",
         {"lists/cur/8.M8:2,S"},
         true,
         "0",
         false,
         "cur/4.M4:2,S lists/cur/8.M8:2,S",
         InboxAlone,
         "new/1.M1"},
	{"rebuilt",
         "cur/2.M2:2,S",
         {"lists/cur/5.M5:2,S", "lists/new/6.M6"},
         false,
         "0",
         true,
         "cur/2.M2:2,S cur/4.M4:2,S lists/cur/5.M5:2,S lists/new/6.M6",
         InboxAlone,
         "lists/new/6.M6 new/1.M1"},
};

void
test_copies(gconstpointer data)
{
	const auto& row = *static_cast<const CopyRow*>(data);
	const Fixture fixture;
	fixture.add_nameless();
	fixture.index();
	g_assert_true(
		fixture.vek({"tag", "+kept", "-inbox", "--", "subject:two or subject:nameless"})
			.ok);
	const std::string source = read_file(fixture.mail + "/" + row.source);
	for (const char* copy : row.copies)
		write_file(fixture.mail + "/" + copy, source);
	if (row.source_gone)
		g_assert_cmpint(g_unlink((fixture.mail + "/" + row.source).c_str()), ==, 0);
	g_assert_true(fixture.vek({"index", "-q", std::string{"--batch="} + row.batch,
	                           "--maildir=" + fixture.mail})
	                      .ok);
	if (row.rebuild)
		g_assert_true(
			fixture.vek({"index", "-q", "--rebuild", "--maildir=" + fixture.mail}).ok);
	const auto files = [&](const char* tag) {
		const auto found = fixture.vek({"find", "--files", "--format=path",
		                                "--exclude=false", std::string{"tag:"} + tag});
		std::vector<std::string> paths;
		for (const auto& line : lines_of(found.out))
			if (!line.empty())
				paths.push_back(line.substr(fixture.mail.size() + 1));
		std::sort(paths.begin(), paths.end());
		std::string text;
		for (const auto& path : paths)
			text.append(text.empty() ? "" : " ").append(path);
		return text;
	};
	const auto kept = files("kept"), inbox = files("inbox"), unread = files("unread");
	g_assert_cmpstr(kept.c_str(), ==, row.kept);
	g_assert_cmpstr(inbox.c_str(), ==, row.inbox);
	g_assert_cmpstr(unread.c_str(), ==, row.unread);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/tag/change", tag_rows, test_tag);
	Vek::add_rows("/tag/flags", flag_rows, test_flags);
	g_test_add_func("/tag/flags-apart", test_flags_apart);
	Vek::add_rows("/tag/exclude", exclude_rows, test_exclude);
	g_test_add_func("/tag/kept", test_kept);
	g_test_add_func("/tag/dump-restore", test_dump_restore);
	g_test_add_func("/tag/dump-escapes", test_dump_escapes);
	Vek::add_rows("/tag/killed", kill_rows, test_killed);
	Vek::add_rows("/tag/rebuild", rebuild_rows, test_rebuild);
	Vek::add_rows("/tag/vouched", vouch_rows, test_vouched);
	g_test_add_func("/tag/rebuild-old", test_rebuild_old);
	g_test_add_func("/tag/message", test_message_tags);
	Vek::add_rows("/tag/without-msgid", keyed_rows, test_without_msgid);
	Vek::add_rows("/tag/copies", copy_rows, test_copies);
	return g_test_run();
}
