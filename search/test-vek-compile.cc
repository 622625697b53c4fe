// Tests of the query compiler: each row is a query, parsed with the search
// processor, and the description of the Xapian query it compiles to; then
// trees a million deep, compiled, described, run and destroyed.
#include <cstring>
#include <memory>
#include <string>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-compile.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {
struct CompileRow {
	const char* name;
	const char* query;
	const char* description; // of the compiled query
};

// A million levels: far beyond any typed query, and enough that recursion
// over it would overflow an 8 MiB stack.
constexpr size_t DeepLevels = 1000000;
} // namespace

static const CompileRow compile_rows[] = {
	// Operators
	{"empty", "", "Query()"},
	{"and", "subject:a and body:b", "Query((Sa AND Bb))"},
	{"implied-and", "subject:a body:b", "Query((Sa AND Bb))"},
	{"or-chain", "subject:a or subject:b or subject:c", "Query((Sa OR Sb OR Sc))"},
	{"xor", "subject:a xor subject:b", "Query((Sa XOR Sb))"},
	{"and-chain-in-groups", "(subject:a and subject:b) and (subject:c subject:d)",
	 "Query((Sa AND Sb AND Sc AND Sd))"},
	{"or-of-ands", "subject:a subject:b or subject:c",
	 "Query(((Sa AND Sb) OR Sc))"},
	{"and-of-ors", "(subject:a or subject:b) and (subject:c or subject:d)",
	 "Query(((Sa OR Sb) AND (Sc OR Sd)))"},
	// Negation
	{"not", "not subject:a", "Query((<alldocuments> AND_NOT Sa))"},
	{"and-not", "subject:a and not subject:b", "Query((Sa AND_NOT Sb))"},
	{"and-not-chain", "subject:a not subject:b subject:c not subject:d",
	 "Query(((Sa AND Sc) AND_NOT Sb AND_NOT Sd))"},
	{"nots-only", "not subject:a and not subject:b",
	 "Query((<alldocuments> AND_NOT Sa AND_NOT Sb))"},
	{"not-not", "not not subject:a", "Query(Sa)"},
	{"not-not-not", "not not not subject:a", "Query((<alldocuments> AND_NOT Sa))"},
	{"or-not", "subject:a or not subject:b",
	 "Query((Sa OR (<alldocuments> AND_NOT Sb)))"},
	{"not-group", "not (subject:a or subject:b)",
	 "Query((<alldocuments> AND_NOT (Sa OR Sb)))"},
	{"not-empty", "not subject:/x/", "Query(<alldocuments>)"},
	// Values
	{"default-fields", "Hello",
	 "Query((Fhello OR Thello OR Chello OR Shello OR Bhello))"},
	{"phrase", "subject:\"Hello World\"", "Query((Shello PHRASE 2 Sworld))"},
	{"phrase-of-dashed-word", "body:hello-world", "Query((Bhello PHRASE 2 Bworld))"},
	{"words-and", "from:\"Alice Smith\"", "Query((Falice AND Fsmith))"},
	{"address", "from:Alice@Example.COM", "Query(Falice@example.com)"},
	{"address-cc", "cc:bob@example.com", "Query(Cbob@example.com)"},
	{"no-words", "subject:!!!", "Query()"},
	{"accents", "subject:Mötørhęåđ", "Query(Smotorhead)"},
	{"flag", "flag:Seen", "Query((Gseen OR VALUE_GE 36 1))"},
	{"msgid", "msgid:<Abc.1@host.example>", "Query(Iabc.1@host.example)"},
	{"msgid-bare", "msgid:abc@host", "Query(Iabc@host)"},
	{"maildir", "maildir:/archive/2024", "Query(M/archive/2024)"},
	{"maildir-no-slash", "maildir:archive", "Query(M/archive)"},
	{"maildir-root", "maildir:/", "Query(M/)"},
	{"tag", "tag:work", "Query(Kwork)"},
	{"tag-any-case", "TAG:Work", "Query(Kwork)"},
	{"tag-is", "is:Unread", "Query((Kunread OR VALUE_GE 52 1))"},
	{"tag-punctuation", "tag:lists/vek.dev", "Query(Klists/vek.dev)"},
	{"wildcard-tag", "tag:list*", "Query(WILDCARD SYNONYM Klist)"},
	// Prefix searches
	{"wildcard", "subject:repo*",
	 "Query(WILDCARD SYNONYM Srepo)"},
	{"wildcard-phrase", "subject:\"hello wor*\"",
	 "Query((Shello AND WILDCARD SYNONYM Swor))"},
	{"wildcard-address", "from:alice@exa*", "Query(WILDCARD SYNONYM Falice@exa)"},
	{"wildcard-folder", "maildir:/archive/*", "Query(WILDCARD SYNONYM M/archive/)"},
	{"star", "*", "Query(<alldocuments>)"},
	{"star-field", "subject:*", "Query(<alldocuments>)"},
	{"star-no-words", "subject:!*", "Query()"},
	{"star-inside", "subject:a*b", "Query((Sa PHRASE 2 Sb))"},
	// Ranges
	{"date", "date:2020..2021", "Query(VALUE_RANGE 6 1577836800 1640995199)"},
	{"date-open", "date:..2020", "Query(VALUE_RANGE 6 0000000000 1609459199)"},
	{"size", "size:1k..10k", "Query(VALUE_RANGE 7 0000001024 0000010240)"},
	{"size-reversed", "size:10k..1k", "Query(VALUE_RANGE 7 0000001024 0000010240)"},
	// Regular expressions without a database match nothing
	{"regex", "subject:/h.llo/", "Query()"},
	{"regex-and", "subject:/h.llo/ and subject:a", "Query()"},
	// A thread without a database to find it in: nothing
	{"thread", "thread:0123456789abcdef", "Query()"},
};

static Xapian::Query
compiled(const char* query)
{
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	return compile(parse(query, warnings, proc));
}

static void
test_compile(gconstpointer data)
{
	const auto* row = static_cast<const CompileRow*>(data);
	const auto description = compiled(row->query).get_description();
	g_assert_cmpstr(description.c_str(), ==, row->description);
}

// A regular expression's matches are whole terms and are taken as they are.
static void
test_regex_terms()
{
	Tree tree{Node{Node::Type::OpOr}};
	for (const char* term : {"Shello", "Shallo"})
		tree.add_child(Tree{Node{Node::Type::Value,
		                         std::make_unique<Value>("subject", "", 3, term, false)}});
	const auto description = compile(tree).get_description();
	g_assert_cmpstr(description.c_str(), ==, "Query((Shello OR Shallo))");
}

// A database of three messages: subject a and x, subject b, subject a.
static Xapian::WritableDatabase
three_messages()
{
	Xapian::WritableDatabase db{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	for (const auto& terms : {std::vector<std::string>{"Sa", "Sx"}, {"Sb"}, {"Sa"}}) {
		Xapian::Document doc;
		for (const auto& term : terms)
			doc.add_term(term);
		db.add_document(doc);
	}
	return db;
}

static std::vector<Xapian::docid>
matches(const Xapian::Database& db, const Xapian::Query& query)
{
	Xapian::Enquire enquire{db};
	enquire.set_query(query);
	enquire.set_docid_order(Xapian::Enquire::ASCENDING);
	enquire.set_weighting_scheme(Xapian::BoolWeight{});
	std::vector<Xapian::docid> docids;
	const auto mset = enquire.get_mset(0, db.get_doccount());
	for (auto it = mset.begin(); it != mset.end(); ++it)
		docids.push_back(*it);
	return docids;
}

namespace {
struct DeepRow {
	const char* name;
	const char* unit; // repeated DeepLevels times: before the core
	const char* core;
	const char* close; // repeated DeepLevels times: after the core
	std::vector<Xapian::docid> docids;
};
} // namespace

static const DeepRow deep_rows[] = {
	{"groups", "(", "subject:a", ")", {1, 3}},
	{"and-chain", "subject:a and ", "subject:x", "", {1}},
	{"or-chain", "subject:b or ", "subject:x", "", {1, 2}},
	{"nots", "not ", "subject:b", "", {2}},       // an even number of them
	{"and-not-chain", "not subject:b ", "subject:a", "", {1, 3}},
	{"nested-and-groups", "(subject:a and ", "subject:x", ")", {1}},
};

// Parsed, compiled, described, run and destroyed: each step of the way
// must stand the depth, and the answer is that of the short query.
static void
test_deep(gconstpointer data)
{
	const auto* row = static_cast<const DeepRow*>(data);
	std::string query;
	for (size_t i = 0; i != DeepLevels; ++i)
		query += row->unit;
	query += row->core;
	for (size_t i = 0; i != DeepLevels; ++i)
		query += row->close;

	const auto db = three_messages();
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>(&db)};
	WarningVec warnings;
	const auto tree = parse(query, warnings, proc);
	g_assert_cmpuint(warnings.size(), ==, 0);
	const auto compiled_query = compile(tree);
	g_assert_cmpuint(compiled_query.get_description().size(), >, 0);
	g_assert_true(matches(db, compiled_query) == row->docids);
}

// Operators that alternate beyond the bound are refused, not overflowed.
static void
test_too_deep()
{
	std::string query;
	for (size_t i = 0; i != MaxQueryLevels; ++i)
		query += i % 2 ? "(subject:a and " : "(subject:b or ";
	query += "subject:x";
	query += std::string(MaxQueryLevels, ')');
	// The deepest query allowed also runs: b or (a and (b or ... (a and x)))
	// alternates between {1} and {1, 2} on the way out.
	const auto deepest = compiled(query.c_str());
	g_assert_cmpuint(deepest.get_description().size(), >, 0);
	g_assert_true(matches(three_messages(), deepest) == (std::vector<Xapian::docid>{1, 2}));

	query = "(subject:c and " + query + ")";
	bool refused = false;
	try {
		compiled(query.c_str());
	} catch (const QueryTooDeep&) {
		refused = true;
	}
	g_assert_true(refused);
}

namespace {
struct BudgetRow {
	const char* name;
	const char* query;
	size_t cost; // the smallest budget that compiles it
};
} // namespace

static const BudgetRow budget_rows[] = {
	{"term", "subject:a", 1},
	{"default-fields", "hello", 6}, // five fields and their or
	{"phrase", "subject:\"a b c\"", 3 * PhraseWordCost + 1},
	{"words-and", "from:\"a b c\"", 4},
	{"wildcard", "subject:repo*", MaxWildcardTerms},
	{"wildcard-phrase", "subject:\"a b*\"", MaxWildcardTerms + 2}, // an and
	{"star", "*", 2}, // every message in each field: one kept
	{"range", "date:2020..2021", 1},
	{"and", "subject:a and subject:b", 3},
	{"not", "not subject:a", 3},
	{"or-not", "subject:a or not subject:b", 5},
	{"and-not", "subject:a and not subject:b", 3},
	{"repeats-cost-once", "subject:a or subject:a or subject:a or subject:b", 3},
	// A repeat is built before it is known to repeat.
	{"repeated-groups", "(subject:a subject:b) or (subject:a subject:b)", 6},
	{"nested", "subject:a and (subject:b or subject:c)", 5},
	{"no-words", "subject:!!!", 0},
};

// The cost is exact: tree compiles within it, and one less refuses it.
static void
check_cost(const Tree& tree, const char* query, size_t cost, const ThreadLookup& threads = nullptr)
{
	std::string within;
	try {
		within = compile(tree, cost, threads).get_description();
	} catch (const QueryTooLarge&) {
		g_test_fail_printf("%s: refused within %zu", query, cost);
		return;
	}
	const auto unbounded = compile(tree, DefaultQueryBudget, threads).get_description();
	g_assert_cmpstr(within.c_str(), ==, unbounded.c_str());
	if (cost == 0)
		return;
	try {
		compile(tree, cost - 1, threads);
		g_test_fail_printf("%s: compiled within %zu", query, cost - 1);
	} catch (const QueryTooLarge& e) {
		g_assert_cmpuint(e.budget, ==, cost - 1);
		const std::string bound = std::to_string(cost - 1);
		g_assert_nonnull(std::strstr(e.what(), bound.c_str()));
	}
}

static void
test_budget(gconstpointer data)
{
	const auto& row = *static_cast<const BudgetRow*>(data);
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	check_cost(parse(row.query, warnings, proc), row.query, row.cost);
}

namespace {
struct ThreadRow {
	const char* name;
	const char* query;
	const char* description;
	size_t cost;
};
} // namespace

// thread:ID is the terms that the lookup gives for ID, a term each.
static const ThreadRow thread_rows[] = {
	{"thread", "thread:00000000000000AA", "Query((Ia@x OR Ib@x))", 3},
	{"thread-and", "thread:00000000000000aa from:c@x", "Query(((Ia@x OR Ib@x) AND Fc@x))", 5},
	{"not-thread", "not thread:00000000000000aa",
	 "Query((<alldocuments> AND_NOT (Ia@x OR Ib@x)))", 5},
	{"one-message", "thread:00000000000000cc", "Query(Ic@x)", 1},
	{"no-message", "thread:00000000000000bb", "Query()", 0},
};

static void
test_thread(gconstpointer data)
{
	const auto& row = *static_cast<const ThreadRow*>(data);
	const ThreadLookup threads = [](const std::string& id) {
		if (id == "00000000000000aa")
			return std::vector<std::string>{"Ia@x", "Ib@x"};
		if (id == "00000000000000cc")
			return std::vector<std::string>{"Ic@x"};
		return std::vector<std::string>{};
	};
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	const auto tree = parse(row.query, warnings, proc);
	const auto description = compile(tree, DefaultQueryBudget, threads).get_description();
	g_assert_cmpstr(description.c_str(), ==, row.description);
	check_cost(tree, row.query, row.cost, threads);
}

// A query far over the default budget is refused before much of it is
// built: an or of distinct words, one of a phrase and a chain of wildcards.
static void
test_over_default_budget()
{
	for (const char* unit : {"subject:w%zu or ", "subject:%zu*, ", "w%zu "}) {
		std::string query = unit[0] == 'w' ? "\"" : "";
		for (size_t i = 0; i != DefaultQueryBudget + 1; ++i)
			query += format(unit, i);
		query += unit[0] == 'w' ? "\"" : "x";
		bool refused = false;
		try {
			compiled(query.c_str());
		} catch (const QueryTooLarge&) {
			refused = true;
		}
		g_assert_true(refused);
	}
}

namespace {
struct WordsRow {
	const char* name;
	const char* query;
	size_t words;
};
} // namespace

static const WordsRow words_rows[] = {
	{"words", "alpha beta\tgamma\n", 3},
	{"operators-left-out", "a and b OR c Not d xor e andy", 6},
	{"punctuation-only", "( ) !!! -- \"", 0},
	{"fields-and-groups", "subject:a (from:b@c.d or to:x)", 3},
	{"phrase", "\"one two three\"", 3},
	{"non-ascii", "café Ελλάδα ∗", 3},
	{"empty", "", 0},
};

static void
test_words_of_query(gconstpointer data)
{
	const auto& row = *static_cast<const WordsRow*>(data);
	g_assert_cmpuint(words_of_query(row.query), ==, row.words);
}

// A long or is compiled as a tree of ors, and matches what it did as one.
static void
test_long_or()
{
	std::string query;
	for (size_t i = 0; i != 2000; ++i)
		query += format("subject:w%zu or ", i) + (i == 700 ? "subject:a or " : "");
	query += "subject:x";
	const auto db = three_messages();
	g_assert_true(matches(db, compiled(query.c_str())) == (std::vector<Xapian::docid>{1, 3}));
	// The weights too: each group scaled by one.
	Xapian::Enquire enquire{db};
	enquire.set_query(compiled(query.c_str()));
	const auto grouped = enquire.get_mset(0, 10);
	enquire.set_query(
		Xapian::Query{Xapian::Query::OP_OR, Xapian::Query{"Sa"}, Xapian::Query{"Sx"}});
	const auto flat = enquire.get_mset(0, 10);
	g_assert_cmpuint(grouped.size(), ==, flat.size());
	for (auto a = grouped.begin(), b = flat.begin(); a != grouped.end(); ++a, ++b) {
		g_assert_cmpuint(*a, ==, *b);
		g_assert_cmpfloat_with_epsilon(a.get_weight(), b.get_weight(), 1e-9);
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	g_test_set_nonfatal_assertions();
	add_rows("/compile/map", compile_rows, test_compile);
	g_test_add_func("/compile/regex-terms", test_regex_terms);
	add_rows("/compile/deep", deep_rows, test_deep);
	g_test_add_func("/compile/too-deep", test_too_deep);
	add_rows("/compile/budget", budget_rows, test_budget);
	add_rows("/compile/thread", thread_rows, test_thread);
	g_test_add_func("/compile/over-default-budget", test_over_default_budget);
	g_test_add_func("/compile/long-or", test_long_or);
	add_rows("/compile/words-of-query", words_rows, test_words_of_query);
	return g_test_run();
}
