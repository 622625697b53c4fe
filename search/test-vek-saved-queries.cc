// Tests of saved searches in queries: query:NAME is the saved search in
// parentheses (the tree of the query written out by hand), searches use
// others, and a loop, an unknown name, an empty search or too many of them
// are errors, not hangs.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-saved-queries.hh"
#include "vek-search-proc.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

const std::map<std::string, std::string> saved = {
	{"inbox", "tag:inbox and not tag:archived"},
	{"work", "from:boss or query:inbox"},
	{"quoted", "subject:\"Big News\""},
	{"self", "a or query:self"},
	{"ping", "query:pong"},
	{"pong", "b and query:ping"},
	{"empty", ""},
	{"twice", "query:inbox query:inbox"},
};

std::optional<std::string>
lookup(const std::string& name)
{
	const auto it = saved.find(name);
	return it == saved.end() ? std::nullopt : std::optional<std::string>{it->second};
}

struct SavedRow {
	const char* name;
	const char* query;
	const char* same_as; // the query with each saved search written out; nullptr: an error
	const char* error;   // a part of the error
};

const SavedRow saved_rows[] = {
	{"alone", "query:inbox", "(tag:inbox and not tag:archived)", nullptr},
	{"in-and", "query:inbox and from:alice", "(tag:inbox and not tag:archived) and from:alice",
         nullptr},
	{"binds-as-group", "a or query:inbox", "a or (tag:inbox and not tag:archived)", nullptr},
	{"negated", "x -query:inbox", "x and not (tag:inbox and not tag:archived)", nullptr},
	{"not", "not query:inbox", "not (tag:inbox and not tag:archived)", nullptr},
	{"within-another", "query:work", "(from:boss or (tag:inbox and not tag:archived))",
         nullptr},
	{"used-twice", "query:twice",
         "((tag:inbox and not tag:archived) (tag:inbox and not tag:archived))", nullptr},
	{"field-any-case", "Query:inbox", "(tag:inbox and not tag:archived)", nullptr},
	{"quoted-name", "query:\"inbox\"", "(tag:inbox and not tag:archived)", nullptr},
	{"phrase-inside", "query:quoted", "(subject:\"Big News\")", nullptr},
	{"itself", "query:self", nullptr, "query:self uses itself: self -> self"},
	{"loop", "x and query:ping", nullptr, "uses itself: ping -> pong -> ping"},
	{"unknown", "query:nothing", nullptr, "no saved search query:nothing"},
	{"empty", "query:empty", nullptr, "query:empty is empty"},
};

std::string
tree_text(const std::string& query)
{
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	auto tree = parse(query, warnings, proc);
	expand_saved_queries(tree, lookup, proc);
	return text_of(tree);
}

void
test_saved(gconstpointer data)
{
	const auto& row = *static_cast<const SavedRow*>(data);
	std::string got, error;
	try {
		got = tree_text(row.query);
	} catch (const SavedQueryError& err) {
		error = err.what();
	}
	if (!row.same_as) {
		g_assert_nonnull(std::strstr(error.c_str(), row.error));
		return;
	}
	g_assert_cmpstr(error.c_str(), ==, "");
	const std::string expected = tree_text(row.same_as);
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

// A search that names another many times at each level would grow as a
// power of the levels: the bound stops it early.
void
test_expansion_bound()
{
	std::map<std::string, std::string> doubling;
	constexpr int Levels = 30;
	for (int level = 0; level < Levels; ++level)
		doubling["l" + std::to_string(level)] = "query:l" + std::to_string(level + 1) +
		                                        " or query:l" + std::to_string(level + 1);
	doubling["l" + std::to_string(Levels)] = "x";
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	auto tree = parse("query:l0", warnings, proc);
	std::string error;
	try {
		expand_saved_queries(
			tree,
			[&](const std::string& name) -> std::optional<std::string> {
				return doubling.at(name);
			},
			proc);
	} catch (const SavedQueryError& err) {
		error = err.what();
	}
	g_assert_nonnull(std::strstr(error.c_str(), "more than 1000 saved searches"));
}

// Without a saved search, the query's leaves stay; a saved search's own
// warnings come back named.
void
test_notes_and_texts()
{
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	auto tree = parse("query:quoted", warnings, proc);
	const auto use = expand_saved_queries(
		tree,
		[](const std::string&) -> std::optional<std::string> {
			return std::string{"subject:\"Big News\" and ("};
		},
		proc);
	g_assert_cmpuint(use.texts.size(), ==, 1);
	g_assert_cmpuint(use.notes.size(), >=, 1);
	g_assert_true(g_str_has_prefix(use.notes[0].c_str(), "query:quoted: "));
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/saved-queries", saved_rows, test_saved);
	g_test_add_func("/saved-queries/expansion-bound", test_expansion_bound);
	g_test_add_func("/saved-queries/notes-and-texts", test_notes_and_texts);
	return g_test_run();
}
