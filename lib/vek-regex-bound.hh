// Bounds on what the regular-expression terms of a query may cost: the
// parser asks before it compiles a pattern, and field processors match their
// terms through regex_search_term.
#ifndef VEK_REGEX_BOUND_HH__
#define VEK_REGEX_BOUND_HH__

#include <cstddef>
#include <regex>
#include <string_view>

namespace Vek {

// The longest pattern compiled, in bytes.
inline constexpr size_t MaxRegexLength = 1024;

// What the standard library's compiler would spend on a pattern, estimated
// from its text in one pass, before compiling it.
struct RegexCost {
	size_t states; // automaton states, counted repetitions expanded
	size_t work;   // compile time, in nanoseconds of a release build
	size_t stack;  // the compiler's deepest stack, in bytes
	bool unsafe;   // the compiler cannot take it safely (a count or a
	               // back-reference number too large, a back-reference in
	               // a pattern that backtracking could not match in time)
};

RegexCost regex_cost(std::string_view pattern);

// What a query may spend on compiling its patterns: a pattern is compiled
// only when it is within the bounds of one pattern and within what the
// query's length allows the patterns before it have left, so that compiling
// costs at most WorkPerByte per byte of the query.
class RegexBudget {
public:
	// Compile time allowed per byte of the query, in nanoseconds: the
	// estimates lie above the times measured, so that a query of regex
	// terms takes at most 20 µs per byte in all. A class such as \d costs
	// as much as the three bytes of its typed form, \\d, allow.
	static constexpr size_t WorkPerByte = 20'000;

	explicit RegexBudget(size_t query_length);

	// Whether pattern may be compiled; if so, its work is spent.
	bool admit(std::string_view pattern);

private:
	size_t left_;
};

// The longest term regex_search_term looks at: the longest term that Xapian
// stores is 245 bytes.
inline constexpr size_t MaxRegexTermLength = 245;

// Whether rx matches somewhere in term (std::regex_search), at a cost that a
// field processor can pay for every term it has, given a pattern that
// RegexBudget admitted (every pattern that reaches process_regex):
// - a term longer than MaxRegexTermLength never matches;
// - a pattern without back-references runs on the standard library's
//   breadth-first matcher: no backtracking, time below term length squared
//   times the pattern's states, stack set by the pattern alone (at most
//   about 5 ms and 85 KB for a term of MaxRegexTermLength);
// - a pattern with back-references (RegexBudget admits those with at most
//   one repetition, and none beside an alternative) backtracks over at
//   most MaxRegexTermLength characters.
bool regex_search_term(const std::regex& rx, std::string_view term);

} // namespace Vek

#endif /* VEK_REGEX_BOUND_HH__ */
