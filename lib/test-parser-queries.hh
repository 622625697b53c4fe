// The check queries of test-parser, each with the text form of the tree it
// gives under DummyProc, grouped as test-parser's four checks. The benchmark
// times the same queries, so the two cannot drift apart.
#ifndef VEK_TEST_PARSER_QUERIES_HH__
#define VEK_TEST_PARSER_QUERIES_HH__

namespace CheckQueries {

struct Query {
	const char* expr;
	const char* expected;
};

inline constexpr Query Basic[] = {
	{"foo", R"((value "" "foo"))"},
	// Seven blanks before or, nine after it.
	{"foo       or         bar", R"((or(value "" "foo")(value "" "bar")))"},
	{"foo and bar", R"((and(value "" "foo")(value "" "bar")))"},
};

inline constexpr Query Complex[] = {
	{"foo and bar or cuux", R"((or(and(value "" "foo")(value "" "bar"))(value "" "cuux")))"},
	{"a and not b", R"((and(value "" "a")(not(value "" "b"))))"},
	{"a and b and c", R"((and(value "" "a")(and(value "" "b")(value "" "c"))))"},
	{"(a or b) and c", R"((and(or(value "" "a")(value "" "b"))(value "" "c")))"},
	{"a b", R"((and(value "" "a")(value "" "b")))"},
	{"a not b", R"((and(value "" "a")(not(value "" "b"))))"},
	{"not b", R"((not(value "" "b")))"},
};

inline constexpr Query Range[] = {
	{"range:a..b", R"((range "range" "a" "b"))"},
};

// Every part of flattening: a capital, marks removed after decomposition,
// and the Latin letters without a decomposition; the blank never reaches
// the value.
inline constexpr Query Flatten[] = {
	{" Mötørhęåđ", R"((value "" "motorhead"))"},
};

// Calls visit for each query of the four checks, in test-parser's order.
template <typename Visit>
void
for_each_query(Visit&& visit)
{
	for (const auto& q : Basic)
		visit(q);
	for (const auto& q : Complex)
		visit(q);
	for (const auto& q : Range)
		visit(q);
	for (const auto& q : Flatten)
		visit(q);
}

} // namespace CheckQueries

#endif /* VEK_TEST_PARSER_QUERIES_HH__ */
