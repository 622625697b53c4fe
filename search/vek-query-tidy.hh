// The parsed tree readied for the index: what people type that the parser
// reads as words (a leading '-', a word of punctuation) is made what they
// mean, with a note, before the tree is compiled.
#ifndef VEK_QUERY_TIDY_HH__
#define VEK_QUERY_TIDY_HH__

#include <stdexcept>
#include <string>
#include <vector>

#include "vek-tree.hh"

namespace Vek::Search {

// A query that no search answers as typed; vek find fails with it.
struct QueryError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Rewrites tree, as the search processor (SearchProc) made it, in place:
// - a value that starts with '-' and a letter or digit, or a field typed
//   with '-' ("-from:x"), is negated: "-patch" is "not patch", as in
//   notmuch and web searches; '+' is dropped ("+patch" is "patch"). Not
//   for msgid and maildir, whose values are names;
// - a value without a word (")", "-", "&", a lone "..") drops out of its
//   operator: "BUG()" is "BUG", and "a and (-)" is "a"; a not over nothing
//   drops out too.
// Each rewrite adds a line to notes. Raises QueryError when nothing is left
// to search.
void tidy_query(Tree& tree, std::vector<std::string>& notes);

} // namespace Vek::Search

#endif /* VEK_QUERY_TIDY_HH__ */
