// Tests of tags: which names are tags, and how the flag tags and the
// Maildir flags follow each other.
#include <algorithm>
#include <cstring>

#include <glib.h>

#include "test-support.hh"
#include "vek-tags.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

namespace {
// Checks tag_name, tags_with_flags, path_with_tags and set_tags with GLib's test framework. The
// tables pair an input with its expected result, and a table-driven test gets one row as its data
// pointer. words and joined turn a row's blank-separated text into a list of tags and back, so
// that lists are compared as plain strings. The tests share only constant tables, so their order
// does not matter.
struct NameRow {
	const char* name;
	const char* typed;
	const char* tag; // "" when typed is no tag
};

// Case folding goes beyond ASCII (É becomes é), and a minus is refused only in front: "to-do" is a
// tag, "-x" is not.
const NameRow name_rows[] = {
	{"plain", "work", "work"},
	{"upper", "Work", "work"},
	{"non-ascii-upper", "ÉTÉ", "été"},
	{"punctuation", "lists/vek-dev@example.org", "lists/vek-dev@example.org"},
	{"inner-sign", "to-do", "to-do"},
	{"empty", "", ""},
	{"blank", "to do", ""},
	{"tab", "to\tdo", ""},
	{"leading-minus", "-x", ""},
	{"leading-plus", "+x", ""},
	{"paren", "a(b", ""},
	{"quote", "a\"b", ""},
	{"star", "a*", ""},
	{"not-utf8", "caf\xe9", ""},
};

void
test_name(gconstpointer data)
{
	const auto& row = *static_cast<const NameRow*>(data);
	std::string why;
	const std::string tag = tag_name(row.typed, why);
	g_assert_cmpstr(tag.c_str(), ==, row.tag);
	// Exactly one of the two is filled: a tag without a reason, or a reason without a tag.
	g_assert_true(tag.empty() != why.empty());
}

void
test_name_length()
{
	std::string why;
	// 'a' is one byte, so these lengths are byte counts: MaxTagBytes still passes, one more does
	// not.
	g_assert_cmpuint(tag_name(std::string(MaxTagBytes, 'a'), why).size(), ==, MaxTagBytes);
	g_assert_true(tag_name(std::string(MaxTagBytes + 1, 'a'), why).empty());
	g_assert_nonnull(std::strstr(why.c_str(), "at most"));
}

struct FlagRow {
	const char* name;
	const char* path;
	const char* tags;     // before, blank separated
	const char* synced;   // the tags after the flags of path
	const char* new_path; // path_with_tags of the tags before
};

// synced and new_path go opposite ways from the same tags. In seen-replied, S drops unread and R
// adds replied, which gives "inbox replied"; the other way, unread takes S off and the absence of
// replied takes R off, which leaves "cur/1:2,".
const FlagRow flag_rows[] = {
	{"new-unread", "new/1", "inbox unread", "inbox unread", "new/1"},
	{"new-read", "new/1", "inbox", "inbox unread", "cur/1:2,S"},
	{"seen-replied", "cur/1:2,RS", "inbox unread", "inbox replied", "cur/1:2,"},
	{"flag-added", "a/cur/1:2,S", "flagged work", "work", "a/cur/1:2,FS"},
	{"all", "cur/1:2,DFPRST", "", "draft flagged passed replied trashed", "cur/1:2,S"},
	{"other-letters-kept", "cur/1:2,aS", "flagged", "", "cur/1:2,FSa"},
	{"folder-new", "x/new/y/new/1", "", "unread", "x/new/y/cur/1:2,S"},
};

std::vector<std::string>
words(const char* text)
{
	std::vector<std::string> out;
	// Empty pieces are dropped, so that "" means no tags and not one empty tag.
	for (const auto& word : Vek::split(text, " "))
		if (!word.empty())
			out.push_back(word);
	return out;
}

std::string
joined(const std::vector<std::string>& tags)
{
	std::string out;
	for (const auto& tag : tags)
		out.append(out.empty() ? "" : " ").append(tag);
	return out;
}

void
test_flags(gconstpointer data)
{
	const auto& row = *static_cast<const FlagRow*>(data);
	const auto synced = joined(tags_with_flags(words(row.tags), row.path));
	g_assert_cmpstr(synced.c_str(), ==, row.synced);
	const auto path = path_with_tags(row.path, words(row.tags));
	g_assert_cmpstr(path.c_str(), ==, row.new_path);
	// Both ways round: the tags of the new name are the tags asked for.
	const auto back = joined(tags_with_flags(words(row.tags), path));
	// The tags come back sorted, so a row may list its own in another order.
	auto sorted = words(row.tags);
	std::sort(sorted.begin(), sorted.end());
	const auto want = joined(sorted); // g_assert_cmpstr keeps only the pointer
	g_assert_cmpstr(back.c_str(), ==, want.c_str());
}

void
test_set_tags()
{
	Xapian::Document doc;
	doc.set_data(encode_record(Record{}));
	doc.add_term("Sword");
	doc.add_term(tag_term("old"));
	set_tags(doc, {"new", "work"});
	const auto tags = joined(tags_of(doc));
	g_assert_cmpstr(tags.c_str(), ==, "new work");
	// Sword and the two new tags: old is gone, and a term that is no tag stays.
	g_assert_cmpuint(doc.termlist_count(), ==, 3);
	Record record;
	g_assert_true(decode_record(doc.get_data(), record));
	const auto shown = joined(shown_tags(record));
	g_assert_cmpstr(shown.c_str(), ==, "new work");
	// Set again, a held tag keeps its wdf, and the document its length.
	const auto length = doc.termlist_count();
	set_tags(doc, {"work", "new"});
	// add_term on a term already present raises its wdf, so a tag added again would show 2 here.
	for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it)
		g_assert_cmpuint(it.get_wdf(), ==, 1);
	g_assert_cmpuint(doc.termlist_count(), ==, length);
	set_tags(doc, {});
	g_assert_true(decode_record(doc.get_data(), record));
	g_assert_true(shown_tags(record).empty());
	g_assert_cmpuint(doc.termlist_count(), ==, 1);
	// A document without a record keeps none.
	Xapian::Document bare;
	set_tags(bare, {"x"});
	g_assert_true(bare.get_data().empty());
}
} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/tags/name", name_rows, test_name);
	g_test_add_func("/tags/name-length", test_name_length);
	Vek::add_rows("/tags/flags", flag_rows, test_flags);
	g_test_add_func("/tags/set", test_set_tags);
	return g_test_run();
}
