// Saved searches in a query: a query:NAME leaf of the parsed tree stands
// for the search that the configuration saves as query.NAME, parsed with
// the same processor, in its place.
#ifndef VEK_SAVED_QUERIES_HH__
#define VEK_SAVED_QUERIES_HH__

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vek-parser.hh"
#include "vek-tree.hh"

namespace Vek::Search {

// The field of a saved search's leaf. It has no terms in the index: a leaf
// left unexpanded matches nothing.
inline constexpr std::string_view SavedQueryField = "query";
inline constexpr std::string_view PrefixSavedQuery = "XQUERY";
inline constexpr uint32_t FieldIdSavedQuery = 100;

// A saved search that a query may not use: unknown, empty, naming itself
// through others, or too many of them.
struct SavedQueryError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// At most this many saved searches are put in one query: enough for any
// set of searches that build on each other, and a bound on one that names
// another many times at each level, which would grow exponentially.
inline constexpr size_t MaxSavedQueryExpansions = 1000;

// The text of the saved search NAME, if there is one.
using SavedQueryLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What the saved searches of a query brought along.
struct SavedQueryUse {
	std::vector<std::string> texts; // each one's text, for quoted_values
	std::vector<std::string> notes; // their parse warnings, "query:NAME: ..."
};

// Replaces each query:NAME leaf of tree ("-query:NAME": its negation) by
// the tree of lookup(NAME) parsed with proc, and so on for those that
// the saved searches name. Throws SavedQueryError.
SavedQueryUse expand_saved_queries(Tree& tree, const SavedQueryLookup& lookup, ProcPtr proc);

class Config;
// The same with the saved searches of config (query.NAME).
SavedQueryUse expand_saved_queries(Tree& tree, const Config& config, ProcPtr proc);

} // namespace Vek::Search

#endif /* VEK_SAVED_QUERIES_HH__ */
