// Tests of threads: a fixture of a few discussions, indexed in every order
// of arrival, with messages missing, joined, without a Message-ID and in
// two files; the threads found, their ids, their trees and their bound.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"
#include "vek-document.hh"
#include "vek-message.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-threads.hh"
#include "vek-utils.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

// A message of the fixture: its file is cur/NAME.
struct Mail {
	const char* name;
	const char* msgid; // "" for none
	const char* in_reply_to;
	const char* references; // blank separated
	time_t date;
};

// ORDER: the names sort as the keys of their messages do.
const Mail mails[] = {
	// a: a chain, a4 answering a3, which is missing from most rows
	{"a1", "a1@x", "", "", 100},
	{"a2", "a2@x", "a1@x", "a1@x", 200},
	{"a2-copy", "a2@x", "a1@x", "a1@x", 200}, // a second file of a2
	{"a3", "a3@x", "a2@x", "a1@x a2@x", 300},
	{"a4", "a4@x", "a3@x", "a1@x a2@x a3@x", 400},
	// a5 names only its parent, which is missing: it joins through it
	{"a5", "a5@x", "a3@x", "", 500},
	// b and c: two threads that c2 joins
	{"b1", "b1@x", "", "", 110},
	{"b2", "b2@x", "b1@x", "b1@x", 210},
	{"c1", "c1@x", "", "", 120},
	{"c2", "c2@x", "c1@x", "b1@x c1@x", 220},
	// l: two messages that answer each other
	{"l1", "l1@x", "l2@x", "l2@x", 130},
	{"l2", "l2@x", "l1@x", "l1@x", 230},
	// n: no Message-ID, no references
	{"n1", "", "", "", 140},
	// r: answers by References alone, the last one present its parent
	{"r1", "r1@x", "", "", 150},
	{"r2", "r2@x", "", "r1@x", 250},
	{"r3", "r3@x", "", "r1@x r2@x gone@x", 350},
};

const Mail&
mail_named(std::string_view name)
{
	for (const auto& mail : mails)
		if (name == mail.name)
			return mail;
	g_error("no mail %.*s in the fixture", static_cast<int>(name.size()), name.data());
}

Xapian::Document
document_of(const Mail& mail)
{
	Message message;
	message.msgid = mail.msgid;
	if (!*mail.msgid)
		message.content_sha1 = message_hash(mail.name); // any hex of its own
	message.in_reply_to = mail.in_reply_to;
	for (auto& id : split(mail.references, " "))
		if (!id.empty())
			message.references.push_back(id);
	message.date = mail.date;
	message.has_date = true;
	message.subject = std::string{"about "} + mail.name;
	message.from = {{"", std::string{mail.name} + "@example.com"}};
	message.from_text = message.from.front().addr;
	const std::string path = std::string{"cur/"} + mail.name;
	MailFile file{path, "", "1.0:10", 10, 1};
	return make_document(file, message);
}

// An index of the messages named, added in that order.
Xapian::WritableDatabase
index_of(const std::vector<std::string>& names)
{
	Xapian::WritableDatabase db{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	for (const auto& name : names)
		db.add_document(document_of(mail_named(name)));
	db.commit();
	return db;
}

std::string
name_of(const Xapian::Database& db, Xapian::docid docid)
{
	Record record;
	g_assert_true(decode_record(db.get_document(docid).get_data(), record));
	return record.path.substr(4); // "cur/"
}

// The threads of every document as "a1 a2 | b1": names sorted, threads by
// their first name.
std::string
threads_text(const Xapian::Database& db, ThreadWalk walk = ThreadWalk::Plain)
{
	ThreadCache cache{db, walk};
	std::map<std::string, std::vector<std::string>> threads; // by id
	for (Xapian::docid docid = 1; docid <= db.get_lastdocid(); ++docid) {
		const auto& thread = cache.of(docid);
		g_assert_false(thread.cut);
		g_assert_true(std::binary_search(thread.docs.begin(), thread.docs.end(), docid));
		threads[thread.id].push_back(name_of(db, docid));
	}
	std::vector<std::string> texts;
	for (auto& [id, names] : threads) {
		std::sort(names.begin(), names.end());
		std::string text;
		for (const auto& name : names)
			text += (text.empty() ? "" : " ") + name;
		texts.push_back(text);
	}
	std::sort(texts.begin(), texts.end());
	std::string text;
	for (const auto& thread : texts)
		text += (text.empty() ? "" : " | ") + thread;
	return text;
}

struct SetRow {
	const char* name;
	const char* present; // the messages indexed, blank separated
	const char* threads; // threads_text
};

const SetRow set_rows[] = {
	{"chain", "a1 a2 a3 a4", "a1 a2 a3 a4"},
	// References hold the whole chain: a4 reaches a1 without a2 and a3
	{"missing-middle", "a1 a4", "a1 a4"},
	// a5 names only a3, missing; a4 names a3 too
	{"joined-through-missing", "a1 a4 a5", "a1 a4 a5"},
	{"missing-parent-alone", "a1 a5", "a1 | a5"},
	{"two-files", "a1 a2 a2-copy", "a1 a2 a2-copy"},
	{"apart", "b1 b2 c1", "b1 b2 | c1"},
	{"joined-later", "b1 b2 c1 c2", "b1 b2 c1 c2"},
	// Removing c2 splits them again
	{"join-removed", "b2 c1", "b2 | c1"},
	{"loop", "l1 l2", "l1 l2"},
	{"no-msgid", "a1 n1", "a1 | n1"},
};

// Every order of arrival of up to this many messages is tried: 720 indexes
// of a few documents each.
constexpr size_t MaxPermuted = 6;

void
test_sets(gconstpointer data)
{
	const auto& row = *static_cast<const SetRow*>(data);
	auto names = split(row.present, " ");
	g_assert_cmpuint(names.size(), <=, MaxPermuted);
	std::sort(names.begin(), names.end());
	do {
		const auto db = index_of(names);
		const auto text = threads_text(db);
		g_assert_cmpstr(text.c_str(), ==, row.threads);
		const auto local = threads_text(db, ThreadWalk::Local);
		g_assert_cmpstr(local.c_str(), ==, row.threads);
	} while (std::next_permutation(names.begin(), names.end()));
}

// The id of a thread is the hash of its smallest key; an id printed before
// two threads joined still finds the joined thread, and an id that names no
// message finds nothing.
void
test_ids()
{
	const auto before = index_of({"c1", "b1"});
	ThreadCache apart{before};
	const std::string c_id = apart.of(1).id;
	const std::string b_id = apart.of(2).id;
	g_assert_true(b_id == message_hash("b1@x"));
	g_assert_true(c_id == message_hash("c1@x"));
	g_assert_cmpuint(b_id.size(), ==, ThreadIdDigits);

	const auto after = index_of({"c1", "b1", "c2"});
	ThreadCache joined{after};
	for (const auto& id : {b_id, c_id}) {
		const Thread* thread = joined.named(id);
		g_assert_nonnull(thread);
		g_assert_cmpstr(thread->id.c_str(), ==, b_id.c_str());
		g_assert_cmpuint(thread->docs.size(), ==, 3);
	}
	g_assert_null(joined.named(message_hash("gone@x")));
	g_assert_null(joined.named("not an id"));
	const auto terms = thread_terms(joined, c_id);
	g_assert_cmpuint(terms.size(), ==, 3);
	g_assert_true(thread_terms(joined, message_hash("gone@x")).empty());
}

struct TreeRow {
	const char* name;
	const char* present;
	const char* tree; // each node as its depth in dots and its name
};

const TreeRow tree_rows[] = {
	{"chain", "a3 a1 a2", "a1 .a2 ..a3"},
	// a2's two files are one node
	{"two-files", "a2-copy a1 a2", "a1 .a2"},
	// a4's parent a3 is missing: the last of its References present
	{"missing-parent", "a4 a1 a2", "a1 .a2 ..a4"},
	{"missing-root", "a3 a4", "a3 .a4"},
	{"references-alone", "r3 r2 r1", "r1 .r2 ..r3"},
	// Roots oldest first
	{"roots", "c2 b2 b1 c1", "b1 .b2 c1 .c2"},
	// A loop is broken at its oldest message
	{"loop", "l2 l1", "l1 .l2"},
	{"no-msgid", "n1", "n1"},
};

void
test_tree(gconstpointer data)
{
	const auto& row = *static_cast<const TreeRow*>(data);
	const auto db = index_of(split(row.present, " "));
	const auto tree = thread_tree(db, find_thread(db, 1));
	std::string text;
	for (size_t i = 0; i != tree.size(); ++i) {
		const auto& node = tree[i];
		if (node.parent == NoParent) {
			g_assert_cmpuint(node.depth, ==, 0);
		} else {
			g_assert_cmpuint(node.parent, <, i);
			g_assert_cmpuint(node.depth, ==, tree[node.parent].depth + 1);
		}
		text += std::string(text.empty() ? "" : " ") + std::string(node.depth, '.') +
		        node.record.path.substr(4);
		for (const auto docid : node.docs)
			g_assert_cmpstr(mail_named(name_of(db, docid)).msgid, ==,
			                mail_named(node.record.path.substr(4)).msgid);
	}
	// "a2" or "a2-copy", whichever came first, stands for a2
	std::string expected = row.tree;
	if (text.find("a2-copy") != std::string::npos)
		expected.replace(expected.find("a2"), 2, "a2-copy");
	g_assert_cmpstr(text.c_str(), ==, expected.c_str());
}

// A thread larger than the bound is cut at it, with a note that names the
// bound.
void
test_bound()
{
	Xapian::WritableDatabase db{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	db.add_document(document_of(mail_named("a1")));
	for (size_t i = 0; i != MaxThreadMessages; ++i) {
		Message message;
		message.msgid = format("reply%zu@x", i);
		message.in_reply_to = "a1@x";
		db.add_document(make_document(
			MailFile{format("cur/reply%zu", i), "", "1.0:1", 1, 1}, message));
	}
	db.commit();
	ThreadCache cache{db};
	const auto& thread = cache.of(1);
	g_assert_true(thread.cut);
	g_assert_cmpuint(thread.docs.size(), ==, MaxThreadMessages);
	// The local walk cuts it at the same documents.
	const auto local = find_thread(db, 1, ThreadWalk::Local);
	g_assert_true(local.cut);
	g_assert_true(local.docs == thread.docs);
	g_assert_cmpstr(local.id.c_str(), ==, thread.id.c_str());
	const auto notes = cache.take_notes();
	g_assert_cmpuint(notes.size(), ==, 1);
	g_assert_nonnull(strstr(notes.front().c_str(), "10000"));
	g_assert_true(cache.take_notes().empty());
}

// The references that a record gives, where it vouches for them, are its
// document's reference terms, for References as GMime reads them: ids with
// a blank in a quoted string, between the words of a local part, in a
// domain literal, or in an id it cannot read are left to the term list.
struct ReferencesRow {
	const char* name;
	const char* headers; // In-Reply-To and References
	bool from_record;    // the record vouches for its references
};

const ReferencesRow references_rows[] = {
	{"plain", "In-Reply-To: <b@y>\nReferences: <a@x> <b@y>\n", true},
	{"none", "", true},
	{"dots-and-signs", "References: <a.b+c=d@x.example> <e_f-g@y>\n", true},
	{"repeated", "In-Reply-To: <a@x>\nReferences: <a@x> <a@x>\n", true},
	{"tab-inside", "References: <\"a\tb\"@x> <c@d>\n", false},
	{"quoted-blank", "References: <\"a b\"@x> <c@d>\n", false},
	{"quoted-at-blank", "References: <\"a@q b\"@x> <c@d>\n", false},
	{"local-words", "References: <a b@x> <c@d>\n", false},
	{"domain-literal", "References: <a@[1 2]> <c@d>\n", false},
	{"unreadable", "References: <@x y@z> <c@d>\n", false},
	{"empty-id", "References: <> <c@d>\n", true},
	{"not-ascii", "References: <\xc3\xa9@x> <c@d>\n", false},
};

void
test_references(gconstpointer data)
{
	const auto& row = *static_cast<const ReferencesRow*>(data);
	g_autofree char* dir = g_dir_make_tmp("test-vek-threads-XXXXXX", nullptr);
	const std::string path = std::string{dir} + "/mail";
	const std::string text = std::string{"Message-ID: <m@z>\n"} + row.headers +
	                         "Subject: s\n\nbody\n";
	g_assert_true(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
	Message message;
	std::string why;
	g_assert_true(read_message(path, message, why));
	g_remove(path.c_str());
	g_rmdir(dir);
	const auto doc = make_document(MailFile{"cur/mail", "", "1.0:1", 1, 1}, message);
	std::vector<std::string> terms;
	const std::string prefix{PrefixReference};
	for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it)
		if (const std::string term = *it; term.compare(0, prefix.size(), prefix) == 0)
			terms.push_back(term.substr(prefix.size()));
	Record record;
	g_assert_true(decode_record(doc.get_data(), record));
	std::vector<std::string> ids;
	const bool vouched = record_references(record, ids);
	g_assert_cmpint(vouched, ==, row.from_record);
	if (vouched)
		g_assert_true(ids == terms);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/threads/sets", set_rows, test_sets);
	g_test_add_func("/threads/ids", test_ids);
	add_rows("/threads/tree", tree_rows, test_tree);
	g_test_add_func("/threads/bound", test_bound);
	add_rows("/threads/references", references_rows, test_references);
	message_library_init();
	const int status = g_test_run();
	message_library_shutdown();
	return status;
}
