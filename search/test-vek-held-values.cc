// Tests of the flags and flag tags held in value slots: each query of them,
// answered from the slots of an index in two shards, finds what the same
// query finds in a copy of that index that holds them as terms instead;
// and a rename for flags changes no term.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "test-vek-fixture.hh"
#include "vek-compile.hh"
#include "vek-document.hh"
#include "vek-held-values.hh"
#include "vek-indexer.hh"
#include "vek-message.hh"
#include "vek-parser.hh"
#include "vek-query-tidy.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"
#include "vek-tags.hh"

using namespace Vek;
using namespace Vek::Search;
using VekTest::fixture_maildir;
using VekTest::numbers_matching;

namespace {

// The fixture's unique name that has a twin in new/: the same message
// under the same name in cur/ and in new/ of one folder.
constexpr const char* Twin = "1700000001.M1P1.fixture";

struct QueryRow {
	const char* name;
	const char* query;
	const char* numbers; // the fixture messages found (number_of), sorted
};

const QueryRow query_rows[] = {
	// Every flag.
	{"draft", "flag:draft", "20 32"},
	{"flagged", "flag:flagged", "4 20"},
	{"passed", "flag:passed", "20"},
	{"replied", "flag:replied", "2 20"},
	{"seen", "flag:seen", "1 2 4 5 6 7 13 14 15 16 17 20 30 31 40 50"},
	{"trashed", "flag:trashed", "20"},
	{"new", "flag:new", "1 3 21"},
	{"unread", "flag:unread", "1 3 21 22 32"},
	{"attach", "flag:attach", "4"},
	{"no-such-flag", "flag:sen", ""},
	{"case", "flag:Flagged", "4 20"},
	// Negations, alone and in an and.
	{"not", "not flag:seen", "1 3 21 22 32"},
	{"minus-in-and", "flag:unread -flag:new", "22 32"},
	{"not-not-flag", "not (flag:replied or flag:seen)", "1 3 21 22 32"},
	// With words and other fields.
	{"and-word", "flag:seen and quarterly", "1"},
	{"or-word", "flag:trashed or quarterly", "1 1 20"},
	{"and-folder", "flag:draft and maildir:/.drafts", "32"},
	{"xor", "flag:flagged xor flag:attach", "20"},
	// Prefix searches and regular expressions over the flags' names.
	{"prefix", "flag:s*", "1 2 4 5 6 7 13 14 15 16 17 20 30 31 40 50"},
	{"prefix-two", "flag:dr* or flag:tr*", "20 32"},
	{"regex", "flag:/w$|ssed/", "1 3 20 21"},
	// The tags that mirror flags, and one held as a term.
	{"tag-unread", "tag:unread", "1 3 21 22 32"},
	{"is-replied", "is:replied", "2 20"},
	{"not-tag", "not tag:unread", "1 2 4 5 6 7 13 14 15 16 17 20 30 31 40 50"},
	{"tag-prefix", "tag:un* and not flag:new", "22 32"},
	{"tag-regex", "tag:/^f.*d$|^pas/", "4 20"},
	{"tag-term", "tag:inbox and tag:flagged", "4 20"},
};

// The fixture Maildir with the twin, indexed.
struct Indexed {
	Indexed() : dir{"test-vek-held-XXXXXX"}
	{
		g_setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), true);
		const std::string fixture = std::string{g_getenv("G_TEST_SRCDIR")} +
		                            "/search/testdata/maildir";
		g_autofree char* from = g_shell_quote(fixture.c_str());
		g_autofree char* to = g_shell_quote(maildir().c_str());
		g_assert_cmpint(system(("cp -r " + std::string{from} + " " + to).c_str()), ==, 0);
		g_autofree char* twin_from = g_shell_quote(
			(maildir() + "/cur/" + Twin + ":2,S").c_str());
		g_autofree char* twin_to = g_shell_quote((maildir() + "/new/" + Twin).c_str());
		g_assert_cmpint(system(("cp -p " + std::string{twin_from} + " " + twin_to).c_str()),
		                ==, 0);
		index();
	}

	void index() const
	{
		IndexOptions options;
		options.maildir = maildir();
		options.db = db();
		const std::atomic<bool> stop{false};
		index_maildir(options, {}, stop);
	}

	std::string maildir() const { return dir / "mail"; }
	std::string db() const { return dir / "db"; }

	ScratchDir dir;
};

// The held terms, each with its slot.
std::vector<std::pair<std::string, unsigned>>
held_terms()
{
	std::vector<std::pair<std::string, unsigned>> terms;
	for (const auto flag : held_flags)
		terms.emplace_back(prefixed(PrefixFlag, flag), flag_slot(flag));
	for (const auto& flag : flag_tags)
		terms.emplace_back(tag_term(flag.tag), flag_tag_slot(flag.tag));
	return terms;
}

// The documents of db in shards databases below dir, each document in one
// of them in turn, as one database.
Xapian::Database
sharded(const Xapian::Database& db, const ScratchDir& dir, unsigned shards)
{
	std::vector<Xapian::WritableDatabase> parts;
	for (unsigned i = 0; i < shards; ++i)
		parts.emplace_back(dir / ("shard" + std::to_string(i)).c_str(),
		                   Xapian::DB_CREATE_OR_OVERWRITE);
	unsigned next = 0;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it)
		parts[next++ % shards].add_document(db.get_document(*it));
	Xapian::Database all;
	for (auto& part : parts) {
		part.commit();
		all.add_database(part);
	}
	return all;
}

// A copy of db at dir that holds every held name as its term, not in its
// slot: the index as it would be without slots.
Xapian::Database
with_terms(const Xapian::Database& db, const ScratchDir& dir)
{
	Xapian::WritableDatabase copy{dir / "terms", Xapian::DB_CREATE_OR_OVERWRITE};
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		Xapian::Document doc = db.get_document(*it);
		for (const auto& [term, slot] : held_terms())
			if (!doc.get_value(slot).empty()) {
				doc.remove_value(slot);
				doc.add_term(term);
			}
		copy.add_document(doc);
	}
	copy.commit();
	return copy;
}

// The numbers of the messages of db that query finds, sorted.
std::string
found(const Xapian::Database& db, const std::string& query)
{
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>(&db)};
	WarningVec warnings;
	Tree tree = parse(query, warnings, proc);
	std::vector<std::string> notes;
	tidy_query(tree, notes);
	return numbers_matching(db, compile(tree));
}

// The index, in two shards and as terms, made once for all the rows.
struct Answers {
	Answers()
		: shards{sharded(Xapian::Database{indexed.db()}, indexed.dir, 2)},
		  terms{with_terms(Xapian::Database{indexed.db()}, indexed.dir)}
	{
	}
	Indexed indexed;
	Xapian::Database shards;
	Xapian::Database terms;
};

const Answers&
answers()
{
	static const Answers made;
	return made;
}

} // namespace

static void
test_query(gconstpointer data)
{
	const auto* row = static_cast<const QueryRow*>(data);
	const Answers& a = answers();
	const std::string from_terms = found(a.terms, row->query);
	const std::string from_slots = found(a.shards, row->query);
	g_assert_cmpstr(from_slots.c_str(), ==, from_terms.c_str());
	g_assert_cmpstr(from_terms.c_str(), ==, row->numbers);
}

namespace {

struct RenameRow {
	const char* name;
	const char* from; // a path below the root
	const char* to;
	const char* terms; // the terms that the move takes off (-) and puts on (+)
};

const RenameRow rename_rows[] = {
	// A rename for flags, new/ to cur/ or within cur/, keeps every term.
	{"flag-added", "cur/1.host:2,S", "cur/1.host:2,RS", ""},
	{"flag-removed", "cur/1.host:2,FS", "cur/1.host:2,S", ""},
	{"unread-to-seen", "cur/1.host:2,", "cur/1.host:2,S", ""},
	{"new-to-cur", "new/1.host", "cur/1.host:2,S", ""},
	{"in-a-folder", "lists/dev/cur/1.host:2,S", "lists/dev/cur/1.host:2,ST", ""},
	// Another folder, or another unique name: the file's terms follow.
	{"other-folder", "cur/1.host:2,S", "archive/cur/1.host:2,S",
         "-M/ -Q/1.host +M/archive +Qarchive/1.host"},
	{"other-name", "cur/1.host:2,S", "cur/2.host:2,S", "-Q/1.host +Q/2.host"},
};

// The folder of a path below the root, as the scan gives it.
std::string
folder_of(const std::string& path)
{
	const std::string_view folder = dir_of(dir_of(path));
	return folder.empty() ? "" : "/" + std::string{folder};
}

} // namespace

static void
test_rename(gconstpointer data)
{
	const auto* row = static_cast<const RenameRow*>(data);
	Message message;
	message.subject = "renamed";
	message.has_attachment = true;
	const MailFile from{row->from, folder_of(row->from), "1.0:10", 10, 1};
	Xapian::Document doc = make_document(from, message);
	set_tags(doc, tags_with_flags({"inbox"}, from.path));
	const MailFile to{row->to, folder_of(row->to), from.stamp, 10, 1};
	const TermChange change = move_change(doc, to, true);
	std::string terms;
	for (const auto& term : change.remove)
		terms += (terms.empty() ? "-" : " -") + term;
	for (const auto& term : change.add)
		terms += (terms.empty() ? "+" : " +") + term;
	g_assert_cmpstr(terms.c_str(), ==, row->terms);

	// The change is the moved document's own: its slots, tags and record
	// as a document made of the new name has them.
	Xapian::Document moved = doc;
	for (const auto& [slot, value] : change.values)
		if (value.empty())
			moved.remove_value(slot);
		else
			moved.add_value(slot, value);
	if (change.record)
		moved.set_data(*change.record);
	Xapian::Document made = make_document(to, message);
	set_tags(made, tags_with_flags({"inbox"}, to.path));
	// Held in locals: g_assert_cmpstr outlives the temporaries it is given.
	for (auto it = made.values_begin(); it != made.values_end(); ++it) {
		const std::string have = moved.get_value(it.get_valueno()), want = *it;
		g_assert_cmpstr(have.c_str(), ==, want.c_str());
	}
	g_assert_cmpuint(moved.values_count(), ==, made.values_count());
	const std::string have_data = moved.get_data(), want_data = made.get_data();
	g_assert_cmpstr(have_data.c_str(), ==, want_data.c_str());
}

// The twins of one unique name are two files, each found by its own path,
// through a rename of one of them.
static void
test_twins()
{
	Indexed indexed;
	const std::string cur = std::string{"cur/"} + Twin + ":2,S";
	const std::string renamed = std::string{"cur/"} + Twin + ":2,RS";
	const std::string in_new = std::string{"new/"} + Twin;
	{
		const Xapian::Database db{indexed.db()};
		g_assert_true(holds_path(db, cur));
		g_assert_true(holds_path(db, in_new));
		g_assert_false(holds_path(db, renamed));
	}
	g_assert_cmpint(g_rename((indexed.maildir() + "/" + cur).c_str(),
	                         (indexed.maildir() + "/" + renamed).c_str()),
	                ==, 0);
	indexed.index();
	const Xapian::Database db{indexed.db()};
	g_assert_false(holds_path(db, cur));
	g_assert_true(holds_path(db, in_new));
	g_assert_true(holds_path(db, renamed));
	const std::string replied = found(db, "flag:replied");
	g_assert_cmpstr(replied.c_str(), ==, "1 2 20");
	const std::string twin_new = found(db, "flag:new and quarterly");
	g_assert_cmpstr(twin_new.c_str(), ==, "1");
}

int
main(int argc, char** argv)
{
	g_test_init(&argc, &argv, nullptr);
	message_library_init();
	add_rows("/held-values/query", query_rows, test_query);
	add_rows("/held-values/rename", rename_rows, test_rename);
	g_test_add_func("/held-values/twins", test_twins);
	return g_test_run();
}
