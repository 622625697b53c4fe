// The regex bound: what patterns cost, which ones a query's budget admits,
// that the largest admitted ones compile within the stack bound, and that
// matching a term stays bounded.
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include <glib.h>
#include <pthread.h>

#include "test-support.hh"
#include "vek-regex-bound.hh"

using namespace Vek;

// What a query of this length may spend is far beyond any one pattern.
static constexpr size_t LongQuery = 1'000'000;

struct CostRow {
	const char* name;
	const char* pattern;
	size_t states;
	bool unsafe;
	bool admitted; // by the budget of a long query
};

static const CostRow cost_rows[] = {
	{"char", "a", 1, false, true},
	{"sequence", "abc", 3, false, true},
	{"group", "(a)", 3, false, true},
	{"alternative", "ab|c", 5, false, true},
	{"star", "a*", 3, false, true},
	{"plus-copies-once", "a+", 4, false, true},
	{"count", "a{3}", 6, false, true},
	{"count-open-end", "a{3,}", 7, false, true},
	{"count-range", "a{2,5}", 8, false, true},
	{"count-of-group", "(a{10}){10}", 167, false, true},
	{"count-of-count", "a{10}{10}", 145, false, true},
	{"count-lazy", "a{3}?", 6, false, true},
	// ECMAScript ends a bracket expression at its first ']': "[]" is
	// empty, so the count that follows is read.
	{"bracket-empty", "[]a{999}]", 1004, false, true},
	{"bracket-escaped-end", "[\\]a]{2}", 5, false, true},
	{"bracket-class-name", "[[:alpha:]]{2}", 5, false, true},
	{"bracket-unclosed", "[abc", 1, false, true},
	{"class-escape", "\\d{4}", 7, false, true},
	{"states-at-the-bound", "(a?){203}", 1022, false, true},
	{"states-past-the-bound", "(a?){204}", 1027, false, false},
	{"count-past-the-bound", "a{1025}", 1027, true, false},
	// The standard library's compiler overflows on these.
	{"count-of-20-digits", "a{88888888888888888888}", 1027, true, false},
	{"count-range-of-20-digits", "a{1,88888888888888888888}", 1027, true, false},
	{"backref-of-20-digits", "\\88888888888888888888", 1, true, false},
	{"backref-beyond-any-group", "(a)\\1025", 4, true, false},
	{"backref", "(a)\\1", 4, false, true},
	{"backref-number-at-the-bound", "(a)\\1024", 4, false, true},
	{"null-escape-then-digits", "\\0123", 4, false, true},
	// Only backtracking matches back-references: two repetitions, or one
	// and a choice, could take it exponential time.
	{"backref-one-repetition", "(\\w+)\\1", 7, false, true},
	{"backref-lazy-repetition", "(a+?)\\1", 7, false, true},
	{"backref-two-repetitions", "(a+)+\\1", 15, true, false},
	{"backref-repeated-choice", "(a|b)*\\1", 9, true, false},
	{"backref-choice-alone", "(a|b)\\1", 7, false, true},
	{"repetitions-without-backref", "((a+)+)+", 34, false, true},
};

static void
test_cost(gconstpointer data)
{
	const auto& row = *static_cast<const CostRow*>(data);
	const auto cost{regex_cost(row.pattern)};
	g_assert_cmpuint(cost.states, ==, row.states);
	g_assert_cmpint(cost.unsafe, ==, row.unsafe);
	RegexBudget budget{LongQuery};
	g_assert_cmpint(budget.admit(row.pattern), ==, row.admitted);
}

// The budget is the query's: what one pattern spends, the next one lacks,
// and a longer query allows more.
static void
test_budget_per_query()
{
	// Three classes cost about 180 µs; ten bytes allow 200 µs.
	RegexBudget budget{10};
	g_assert_true(budget.admit("\\d\\d\\d"));
	g_assert_false(budget.admit("\\d"));
	g_assert_true(budget.admit("abc")); // what little is left will do
	RegexBudget short_query{3};
	g_assert_false(short_query.admit("\\d\\d\\d"));
}

static std::string
repeat(const std::string& piece, size_t times)
{
	std::string str;
	for (size_t i = 0; i != times; ++i)
		str += piece;
	return str;
}

static void
test_bound_per_pattern()
{
	const std::string longest = "[" + std::string(MaxRegexLength - 2, 'a') + "]";
	RegexBudget budget{LongQuery};
	g_assert_true(budget.admit(longest));
	g_assert_false(budget.admit(longest + "a"));
	// Costlier than any one pattern may be, whatever the query allows:
	// 350 classes take 21 ms to compile.
	g_assert_false(budget.admit(repeat("\\d", 350)));
	g_assert_true(budget.admit(repeat("\\d", 330)));
}

// How much of a thread's stack job used: the thread runs on a painted stack
// of our own, and the paint that is gone is what it touched.
static size_t
stack_used_by(void* (*job)(void*), void* arg)
{
	static constexpr size_t StackSize = 1024 * 1024;
	static constexpr unsigned char Paint = 0xa5;
	auto* stack = static_cast<unsigned char*>(aligned_alloc(4096, StackSize));
	g_assert_nonnull(stack);
	memset(stack, Paint, StackSize);

	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstack(&attr, stack, StackSize);
	pthread_t thread;
	g_assert_cmpint(pthread_create(&thread, &attr, job, arg), ==, 0);
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attr);

	size_t untouched{0};
	while (untouched < StackSize && stack[untouched] == Paint)
		++untouched;
	free(stack);
	return StackSize - untouched;
}

static void*
compile(void* pattern)
{
	const std::regex rx{*static_cast<const std::string*>(pattern), std::regex::ECMAScript};
	return nullptr;
}

// The pattern of shape n for the largest n that a budget admits.
static std::string
largest_admitted(std::string (*shape)(size_t))
{
	size_t n{1};
	while (RegexBudget{LongQuery}.admit(shape(n + 1)))
		++n;
	return shape(n);
}

static std::string
nested_groups(size_t n)
{
	return repeat("(", n) + "a" + repeat(")", n);
}

static std::string
nested_lookaheads(size_t n)
{
	return repeat("(?=", n) + "a" + repeat(")", n);
}

static std::string
sequence(size_t n)
{
	return repeat("a", n);
}

static std::string
groups_after_sequences(size_t n)
{
	return repeat("abcd(", n) + repeat(")", n);
}

static std::string
alternatives_of_sequences(size_t n)
{
	return repeat(std::string(300, 'a') + "|", n) + "a";
}

// The largest patterns of each shape that the bound admits compile within
// the stack bound; without the bound, 511 nested groups need 200 KB.
static void
test_compiles_within_stack_bound()
{
#ifdef VEK_TEST_ASAN
	g_test_skip("AddressSanitizer's frames are larger");
	return;
#endif
#if defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__)
	// Stack protection, which distributions build with, makes the frames of
	// the compiler's recursion about a quarter larger (nested lookaheads:
	// 72 KB against 56 KB).
	static constexpr size_t StackBound = 80 * 1024;
#else
	static constexpr size_t StackBound = 64 * 1024;
#endif
	for (auto* shape : {nested_groups, nested_lookaheads, sequence,
	                    groups_after_sequences, alternatives_of_sequences}) {
		auto pattern{largest_admitted(shape)};
		g_test_message("%zu bytes: %.40s...", pattern.size(), pattern.c_str());
		g_assert_cmpuint(stack_used_by(compile, &pattern), <=, StackBound);
	}
	g_assert_false(RegexBudget{LongQuery}.admit(nested_groups(511)));
}

struct MatchRow {
	const char* name;
	const char* pattern;
	std::string term;
	bool matches;
};

static const MatchRow match_rows[] = {
	{"inside", "a", "cat", true},
	{"anchored", "^c", "cat", true},
	{"no-match", "x", "cat", false},
	{"empty-term", "^$", "", true},
	// Backtracking tries every way to split the a's; breadth-first does not.
	{"nested-stars", "(a*)*b", std::string(MaxRegexTermLength, 'a'), false},
	{"nested-stars-match", "(a*)*b", std::string(MaxRegexTermLength - 1, 'a') + "b", true},
	{"repeated-choice", "(a|a)*c", std::string(MaxRegexTermLength, 'a'), false},
	{"longest-term", "b$", std::string(MaxRegexTermLength - 1, 'a') + "b", true},
	{"term-too-long", "b$", std::string(MaxRegexTermLength, 'a') + "b", false},
	{"backref", "(a)\\1", "baab", true},
	{"backref-no-match", "(a)\\1", "abab", false},
};

static void
test_match(gconstpointer data)
{
	const auto& row = *static_cast<const MatchRow*>(data);
	g_assert_true(RegexBudget{LongQuery}.admit(row.pattern));
	const std::regex rx{row.pattern, std::regex::ECMAScript};
	g_assert_cmpint(regex_search_term(rx, row.term), ==, row.matches);
}

static void*
match_long_term(void*)
{
	const std::regex rx{"(?:a|b)*c", std::regex::ECMAScript};
	g_assert_false(regex_search_term(rx, std::string(MaxRegexTermLength, 'a')));
	return nullptr;
}

// Backtracking would take a frame of some 460 bytes per character.
static void
test_match_stack()
{
#ifdef VEK_TEST_ASAN
	g_test_skip("AddressSanitizer's frames are larger");
	return;
#endif
	static constexpr size_t PatternStack = 16 * 1024;
	g_assert_cmpuint(stack_used_by(match_long_term, nullptr), <=, PatternStack);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/regex-bound/cost", cost_rows, test_cost);
	g_test_add_func("/regex-bound/budget-per-query", test_budget_per_query);
	g_test_add_func("/regex-bound/bound-per-pattern", test_bound_per_pattern);
	g_test_add_func("/regex-bound/compiles-within-stack-bound",
	                test_compiles_within_stack_bound);
	add_rows("/regex-bound/match", match_rows, test_match);
	g_test_add_func("/regex-bound/match-stack", test_match_stack);

	return g_test_run();
}
