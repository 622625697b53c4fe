// Tests of the search processor: its fields, and regular expressions
// answered from a small database that the test builds, within their bounds.
#include <memory>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {
struct FieldRow {
	const char* name;
	const char* typed;
	const char* fields; // "field prefix id" each, blank separated
	bool range;
};

struct RegexRow {
	const char* name;
	const char* query;
	const char* tree;
};

// A term as long as a regexp looks at, and a pattern of hundreds of states
// that the parser admits and that takes milliseconds on each such term: a
// few hundred of them take longer than the budget of the tests.
constexpr size_t SlowTermBytes = MaxRegexTermBytes;
constexpr const char* SlowPattern = "(a?){200}b";
constexpr size_t SlowTerms = 2000;
constexpr std::chrono::milliseconds TestBudget{300};
} // namespace

static const FieldRow field_rows[] = {
	{"msgid", "msgid", "msgid I 8", false},
	{"msgid-case", "MsgID", "msgid I 8", false},
	{"maildir", "maildir", "maildir M 9", false},
	{"mail-field", "Subject", "subject S 3", false},
	{"date", "date", "date D 6", true},
	{"size", "size", "size Z 7", true},
	{"default", "", "from F 0 to T 1 cc C 2 subject S 3 body B 4", false},
	{"unknown", "path", "", false},
	// notmuch's names, where they mean the same
	{"id", "id", "msgid I 8", false},
	{"folder", "Folder", "maildir M 9", false},
	{"attachment", "attachment", "attachment A 12", false},
	{"bcc", "Bcc", "bcc H 14", false},
	// Several fields under one name, which the tree's tidying knows them by
	{"recip", "recip", "recip:to T 1 recip:cc C 2 recip:bcc H 14", false},
	{"contact", "contact", "contact:from F 0 contact:to T 1 contact:cc C 2 contact:bcc H 14",
         false},
	// A sign before the name goes into the tree, to be read as not
	{"minus-field", "-from", "-from F 0", false},
	{"minus-range", "-date", "-date D 6", true},
};

static void
test_field(gconstpointer data)
{
	const auto* row = static_cast<const FieldRow*>(data);
	const SearchProc proc;
	std::string got;
	for (const auto& fi : proc.process_field(row->typed))
		got += format("%s%s %s %u", got.empty() ? "" : " ", fi.field.c_str(),
		              fi.prefix.c_str(), fi.id);
	g_assert_cmpstr(got.c_str(), ==, row->fields);
	const auto fields = proc.process_field(row->typed);
	if (!fields.empty())
		g_assert_cmpint(proc.is_range_field(fields.front().field), ==, row->range);
}

// Subject terms in the index's order, a from address and its words, and
// a term too long for a regexp.
static Xapian::WritableDatabase
small_index()
{
	Xapian::WritableDatabase db{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	Xapian::Document doc;
	for (const char* term : {"Shello", "Shallo", "Sworld", "Falice@example.com", "Falice",
	                         "Fexample", "Bhello"})
		doc.add_term(term);
	doc.add_term("S" + std::string(MaxRegexTermBytes + 1, 'h') + "llo");
	doc.add_term("S" + std::string(MaxRegexTermBytes - 3, 'h') + "llo");
	db.add_document(doc);
	return db;
}

static const RegexRow regex_rows[] = {
	{"in-order", "subject:/^h.llo$/",
	 "(or(value \"subject\" \"shallo\")(value \"subject\" \"shello\"))"},
	{"search-anywhere", "subject:/orl/", "(or(value \"subject\" \"sworld\"))"},
	{"address", "from:/@/", "(or(value \"from\" \"falice@example.com\"))"},
	{"own-field-only", "body:/llo/", "(or(value \"body\" \"bhello\"))"},
	{"no-match", "subject:/zzz/", "()"},
	{"default-fields", "/^alice$/", "(or(value \"from\" \"falice\"))"},
};

static void
test_regex(gconstpointer data)
{
	const auto* row = static_cast<const RegexRow*>(data);
	const auto db = small_index();
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>(&db)};
	WarningVec warnings;
	const auto tree = parse(row->query, warnings, proc);
	const auto text = text_of(tree);
	g_assert_cmpstr(text.c_str(), ==, row->tree);
	g_assert_cmpuint(warnings.size(), ==, 0);
	g_assert_true(static_cast<const SearchProc&>(*proc).notes().empty());
}

// Of the two long terms that the pattern finds, only the one within the
// bound is matched.
static void
test_regex_long_term_skipped()
{
	const auto db = small_index();
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>(&db)};
	WarningVec warnings;
	const auto text = text_of(parse("subject:/^hhh/", warnings, proc));
	const auto expected = "(or(value \"subject\" \"s" + std::string(MaxRegexTermBytes - 3, 'h') +
	                      "llo\"))";
	g_assert_cmpstr(text.c_str(), ==, expected.c_str());
}

static void
test_regex_max_matches()
{
	const auto db = small_index();
	const std::unique_ptr<ProcIface> proc{
		std::make_unique<SearchProc>(&db, MatchLimits{1, RegexTimeBudget})};
	WarningVec warnings;
	const auto tree = parse("subject:/llo/", warnings, proc);
	const auto text = text_of(tree);
	g_assert_cmpstr(text.c_str(), ==, "(or(value \"subject\" \"shallo\"))");
	const auto& notes = static_cast<const SearchProc&>(*proc).notes();
	g_assert_cmpuint(notes.size(), ==, 1);
	g_assert_nonnull(strstr(notes.front().c_str(), "matched 1 terms or more"));
}

// A pattern that takes too long over the terms is stopped at the budget.
static void
test_match_stopped()
{
	const std::regex rx{SlowPattern};
	std::vector<std::string> terms{"b"};
	terms.resize(SlowTerms, std::string(SlowTermBytes, 'a'));
	const gint64 start = g_get_monotonic_time();
	const auto result = match_terms(rx, terms, {MaxRegexMatches, TestBudget});
	g_assert_true(result.stopped);
	g_assert_cmpuint(result.matches.size(), <=, 1);
	// Stopped soon after the budget, on a loaded machine too.
	g_assert_cmpint(g_get_monotonic_time() - start, <, 10 * G_USEC_PER_SEC);
}

static void
test_match_order()
{
	const std::regex rx{"x"};
	std::vector<std::string> terms;
	for (size_t i = 0; i != 3 * MaxRegexMatches + 30; ++i)
		terms.push_back(i % 3 ? "a" : "x");
	const auto result = match_terms(rx, terms);
	g_assert_false(result.stopped);
	g_assert_cmpuint(result.matches.size(), ==, MaxRegexMatches);
	for (size_t i = 0; i != result.matches.size(); ++i)
		g_assert_cmpuint(result.matches[i], ==, 3 * i);
}

// Subject terms that SlowPattern takes longer than TestBudget over.
static Xapian::WritableDatabase
slow_index()
{
	Xapian::WritableDatabase db{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	Xapian::Document doc;
	for (size_t i = 0; i != SlowTerms; ++i)
		doc.add_term("S" + std::string(SlowTermBytes - 4, 'a') + format("%04zu", i));
	db.add_document(doc);
	return db;
}

static void
test_regex_stopped_note()
{
	const auto db = slow_index();
	const std::unique_ptr<ProcIface> proc{
		std::make_unique<SearchProc>(&db, MatchLimits{MaxRegexMatches, TestBudget})};
	WarningVec warnings;
	const auto tree = parse(std::string{"subject:\"/"} + SlowPattern + "/\"", warnings, proc);
	const auto text = text_of(tree);
	g_assert_cmpstr(text.c_str(), ==, "()");
	const auto& notes = static_cast<const SearchProc&>(*proc).notes();
	g_assert_cmpuint(notes.size(), ==, 1);
	g_assert_nonnull(strstr(notes.front().c_str(), "stopped after 300 ms"));
}

// The patterns of a query share the budget: once a slow one has spent it,
// the next, which would match every term, is not matched at all.
static void
test_regex_budget_shared()
{
	const auto db = slow_index();
	const std::unique_ptr<ProcIface> proc{
		std::make_unique<SearchProc>(&db, MatchLimits{MaxRegexMatches, TestBudget})};
	WarningVec warnings;
	const auto tree =
	    parse(std::string{"subject:\"/"} + SlowPattern + "/\" subject:/a/", warnings, proc);
	const auto text = text_of(tree);
	g_assert_null(strstr(text.c_str(), "value"));
	const auto& notes = static_cast<const SearchProc&>(*proc).notes();
	g_assert_cmpuint(notes.size(), ==, 2);
	g_assert_nonnull(strstr(notes[0].c_str(), "stopped after 300 ms"));
	g_assert_nonnull(strstr(notes[1].c_str(), "spent their 300 ms"));
}

namespace {
struct ValueRow {
	const char* name;
	const char* query;
	const char* tree;
};
} // namespace

static const ValueRow value_rows[] = {
	{"folder-slashes", "maildir:archive//", "(value \"maildir\" \"/archive\")"},
	{"folder-root", "maildir:/", "(value \"maildir\" \"/\")"},
	{"folder-prefix", "maildir:a/*", "(value \"maildir\" \"/a/*\")"},
	{"msgid-brackets", "msgid:<a@b>", "(value \"msgid\" \"a@b\")"},
	{"date-range", "date:2020", "(range \"date\" \"1577836800\" \"1609459199\")"},
	{"date-people", "date:18.11.2009..nov-2009",
         "(range \"date\" \"1258502400\" \"1259625599\")"},
	{"size-decimal", "size:1.5m..", "(range \"size\" \"0001572864\" \"9999999999\")"},
	{"recip", "recip:carol",
         "(or(value \"recip:to\" \"carol\")(value \"recip:cc\" \"carol\")"
         "(value \"recip:bcc\" \"carol\"))"},
	{"id", "id:<a@b>", "(value \"msgid\" \"a@b\")"},
	{"folder", "folder:archive", "(value \"maildir\" \"/archive\")"},
	{"thread", "thread:0123456789ABCDEF", "(value \"thread\" \"0123456789abcdef\")"},
};

// A name or value that vek cannot answer as typed is refused, by a message
// that names what to write instead.
struct RefusedRow {
	const char* name;
	const char* query;
	const char* refusal; // a part of the message
};

static const RefusedRow refused_rows[] = {
	{"tag-blank", "tag:\"to do\"", "'tag:to do' names no tag: a tag holds no blank"},
	{"tag-sign", "is:\"+x\"", "names no tag: a tag does not start with + or -"},
	{"tag-paren", "tag:\"a(b\"", "names no tag"},
	{"thread-query", "thread:{from:a}", "vek find --entire-thread QUERY"},
	{"thread-not-id", "thread:xyz", "'thread:xyz' names no thread: a thread id is 16 hex digits"},
	{"thread-short", "thread:0123456789abcde", "names no thread"},
	{"path", "path:a/**", "maildir:/FOLDER"},
	{"field-group", "subject:(a or b)", "write subject:word, and (subject:a or subject:b)"},
	{"field-alone", "from: alice", "'from:' has no value"},
	{"group-alone", "recip: alice", "write recip:word"},
	{"bad-date", "date:2009-13..", "date '2009-13' cannot be read"},
	{"bad-upper-date", "date:2009..nope", "date 'nope' cannot be read"},
	{"bad-size", "size:big", "size 'big' cannot be read; write it as 10k, 1.5m or 2g"},
};

static void
test_refused(gconstpointer data)
{
	const auto* row = static_cast<const RefusedRow*>(data);
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	parse(row->query, warnings, proc);
	const auto& refusals = static_cast<const SearchProc&>(*proc).refusals();
	g_assert_cmpuint(refusals.size(), ==, 1);
	g_assert_nonnull(strstr(refusals.front().c_str(), row->refusal));
}

// Words that only look like field names are searched as words.
static void
test_not_refused()
{
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	parse("re: core: dev: fix date:2009-11 size:1.5m", warnings, proc);
	g_assert_true(static_cast<const SearchProc&>(*proc).refusals().empty());
}

static void
test_value(gconstpointer data)
{
	const auto* row = static_cast<const ValueRow*>(data);
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	const auto text = text_of(parse(row->query, warnings, proc));
	g_assert_cmpstr(text.c_str(), ==, row->tree);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/search-proc/field", field_rows, test_field);
	add_rows("/search-proc/value", value_rows, test_value);
	add_rows("/search-proc/refused", refused_rows, test_refused);
	g_test_add_func("/search-proc/not-refused", test_not_refused);
	add_rows("/search-proc/regex", regex_rows, test_regex);
	g_test_add_func("/search-proc/regex-long-term-skipped", test_regex_long_term_skipped);
	g_test_add_func("/search-proc/regex-max-matches", test_regex_max_matches);
	g_test_add_func("/search-proc/regex-stopped", test_regex_stopped_note);
	g_test_add_func("/search-proc/regex-budget-shared", test_regex_budget_shared);
	g_test_add_func("/search-proc/match-stopped", test_match_stopped);
	g_test_add_func("/search-proc/match-order", test_match_order);
	return g_test_run();
}
