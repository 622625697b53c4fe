// The parsed tree readied for the index: what people type that the parser
// reads as words (a leading '-', a word of punctuation) is made what they
// mean, with a note, before the tree is compiled.
#ifndef VEK_QUERY_TIDY_HH__
#define VEK_QUERY_TIDY_HH__

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <xapian.h>

#include "vek-database.hh"
#include "vek-tree.hh"

namespace Vek::Search {

// A query that no search answers as typed; vek find fails with it.
struct QueryError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The stemmer of the stems that a search of reader looks for (nothing: words
// as typed): of asked, a language or NoStems, when given; a search for
// another language than a shard holds is a QueryError, since it would miss
// every stem the index holds. Else of the language every shard holds, and
// words as typed where the shards differ.
std::optional<Xapian::Stem> stemmer_for(const IndexReader& reader, const std::string& asked);

struct TidyOptions {
	const Xapian::Stem* stem{};      // none: words are searched as typed
	std::vector<std::string> quoted; // values typed in quotes (quoted_values)
};

// The values of query that were typed in quotes, flattened as the parser
// flattens them: quoted_values("a \"Patches\" subject:\"b c\"") is
// {"patches", "b c"}.
std::vector<std::string> quoted_values(const std::string& query);

// Rewrites tree, as the search processor (SearchProc) made it, in place:
// - a value that starts with '-' and a letter or digit, or a field typed
//   with '-' ("-from:x"), is negated: "-patch" is "not patch", as in
//   notmuch and web searches; '+' is dropped ("+patch" is "patch"). Not
//   for msgid and maildir, whose values are names;
// - a value without a word (")", "-", "&", a lone "..") drops out of its
//   operator: "BUG()" is "BUG", and "a and (-)" is "a"; a not over nothing
//   drops out too;
// - with options.stem, a subject or body value of one word that was not
//   typed in quotes (and is no prefix search) looks for the word's stem
//   (stem_term), so that "patch" finds "patches"; quoted words and
//   phrases look for the words as typed. A quoted value is never read as
//   negated either.
// Each rewrite adds a line to notes. Raises QueryError when nothing is left
// to search.
void tidy_query(Tree& tree, std::vector<std::string>& notes, const TidyOptions& options = {});

} // namespace Vek::Search

#endif /* VEK_QUERY_TIDY_HH__ */
