// The query tree of the front end as a Xapian::Query over the index that
// `vek index` writes: one walk on an explicit stack, so that no tree is too
// deep to compile.
#ifndef VEK_COMPILE_HH__
#define VEK_COMPILE_HH__

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

#include "vek-tree.hh"

namespace Vek::Search {

// A value ending in '*' expands to at most this many of the field's terms,
// the most frequent first: enough for any prefix a person types, and few
// enough that a one-letter prefix over a large mailbox stays a quick query.
inline constexpr Xapian::termcount MaxWildcardTerms = 1000;

// Chains of one operator become one n-ary query, so only a change of
// operator adds a level to the Xapian query. Xapian recurses once per level
// when it destroys, describes and runs a query, and overflows an 8 MiB stack
// at about 100,000 levels (50,000 under the sanitizers); a person's query
// never alternates operators a thousand times.
inline constexpr size_t MaxQueryLevels = 1000;

// Raised for a tree that alternates operators more than MaxQueryLevels deep.
struct QueryTooDeep : std::runtime_error {
	QueryTooDeep();
};

// What a compiled query may cost, in the nodes of the Xapian query: a term,
// an operator, a range or every message is one, a word of a phrase is
// PhraseWordCost, and a value ending in '*' is the MaxWildcardTerms it may
// expand to (the matches of a regular expression are terms of their own).
// Xapian's time and memory grow with this size: it opens a cursor of some
// 16 KB for each term, and an or of 100,000 terms took 1.2 s and 1.6 GB;
// so a query far larger than any a person or a saved search writes is
// refused before Xapian sees it. A word in the default fields costs six,
// eight where vek find adds its stems.
inline constexpr size_t DefaultQueryBudget = 100000;

// A word of a phrase costs Xapian ten times a term of an or: its positions
// are read in every document that holds all the words (a phrase of 10,000
// common words took 4.4 s and 490 MB).
inline constexpr size_t PhraseWordCost = 10;

// Raised for a query whose compiled size passes its budget.
struct QueryTooLarge : std::runtime_error {
	explicit QueryTooLarge(size_t budget);
	size_t budget;
};

// A quick floor of what a query's text compiles to, before it is parsed:
// its blank-separated words that hold a letter or a digit (or any
// character beyond ASCII), the operators and, or, xor and not left out.
// Nearly every such word gives a term at least (a word in the default
// fields six or more); parsing a query of a million words takes seconds
// and a gigabyte, which a query past its budget need not cost. A word that gives nothing (a field name alone, a regular
// expression that matches no term) is counted all the same.
size_t words_of_query(std::string_view text);

// The query that tree stands for:
// - and, or, xor: Xapian's operators, a chain of one operator as one query;
// - not x: every message AND_NOT x; in an and, a and not b is a AND_NOT b;
// - a value: its prefix and the value as one term when the value is one
//   word, an address with '@' (from, to, cc), a message-id or a folder, or
//   comes from a regular expression (which gives whole terms, prefix
//   included), cut and hashed as the index holds it when too long for a
//   term (path_key); else the words of the value (cut_words), as a phrase in a
//   field that supports phrases and joined by and in the others;
// - a value ending in '*': its last word (or whole term) as a prefix of the
//   field's terms (MaxWildcardTerms); '*' alone matches every message;
// - a range: the values between its bounds in the slot of the field's id;
// - the empty tree: nothing;
// - a thread:ID leaf (FieldIdThread): the terms that threads gives for ID,
//   each one costing a term; nothing without threads.
// Raises QueryTooDeep, or QueryTooLarge as soon as what is kept of the
// query passes budget (operands that repeat one before them are dropped
// and cost nothing), so that a refusal takes no longer than the budget's
// worth of compiling.
using ThreadLookup = std::function<std::vector<std::string>(const std::string& id)>;
Xapian::Query compile(const Vek::Tree& tree, size_t budget = DefaultQueryBudget,
                      const ThreadLookup& threads = nullptr);

// The documents that hold any of terms, as one query that stays quick
// however many terms there are (an or of many terms is grouped).
Xapian::Query any_term(const std::vector<std::string>& terms);

} // namespace Vek::Search

#endif /* VEK_COMPILE_HH__ */
