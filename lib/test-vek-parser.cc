// The query parser: trees and warnings for queries as people type them,
// with the check processor and with processors made for the tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-parser.hh"

using namespace Vek;

/* allocations that fail on demand */

// Once allocations_left has run down to 0, operator new fails until it is
// set again: that shows what a parse does when memory runs out at any point.
static size_t allocations_left = SIZE_MAX;

#if defined(__GNUC__) && !defined(__clang__)
// A replaced operator new/delete pair that calls malloc and free is no
// mismatch, whatever GCC takes it for.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void*
operator new(size_t size)
{
	if (allocations_left == 0)
		throw std::bad_alloc{};
	if (allocations_left != SIZE_MAX)
		--allocations_left;
	if (void* ptr = std::malloc(size ? size : 1))
		return ptr;
	throw std::bad_alloc{};
}

void
operator delete(void* ptr) noexcept
{
	std::free(ptr);
}

void
operator delete(void* ptr, size_t) noexcept
{
	std::free(ptr);
}

struct ParseCase {
	const char* query;
	const char* tree;
	const char* warnings; // "pos: msg" lines
};

static void
assert_parses(const ParseCase& pcase, ProcPtr proc)
{
	WarningVec warnings;
	const auto tree{text_of(parse(pcase.query, warnings, proc))};
	g_assert_cmpstr(tree.c_str(), ==, pcase.tree);
	const auto got_warnings{text_of(warnings)};
	g_assert_cmpstr(got_warnings.c_str(), ==, pcase.warnings);
}

static const std::unique_ptr<ProcIface> dummy_proc{std::make_unique<DummyProc>()};

static void
test_dummy_case(gconstpointer data)
{
	assert_parses(*static_cast<const ParseCase*>(data), dummy_proc);
}

static const ParseCase edge_cases[] = {
	{"", "()", ""},
	{"   ", "()", ""},
	{"foo", R"((value "" "foo"))", ""},
	{"FOO", R"((value "" "foo"))", ""},
	{"Øl", R"((value "" "ol"))", ""}, // flattened twice: once parsed, once written
	{"foo:bar", R"((value "foo" "bar"))", ""},
	{"a:b:c", R"((value "a" "b:c"))", ""},
	{":foo", R"((value "" ":foo"))", ""},
	{":a:b", R"((value "" ":a:b"))", ""},
	{"foo:", R"((value "" "foo:"))", ""},
	{"Subject:FOO", R"((value "Subject" "foo"))", ""},
	{"\"a b\"", R"((value "" "a b"))", ""},
	{"a and", R"((and(value "" "a")(value "" "and")))", ""},
	{"not", R"((value "" "not"))", ""},
	{"and a", R"((and(value "" "and")(value "" "a")))", "3: expected: value\n"},
	{"a or )", R"~((or(value "" "a")(value "" ")")))~", "6: expected: value\n"},
	{"not )", R"~((not(value "" ")")))~", "5: expected: value\n"},
	{"a and and b", R"((and(value "" "a")(and(value "" "and")(value "" "b"))))",
	 "9: expected: value\n"},
	{"a ) b", R"((value "" "a"))", ""},
	{")", R"~((value "" ")"))~", "1: expected: value\n"},
	{"(a", R"((value "" "a"))", "1: expected: ')'\n"},
	{"(a or b", R"((or(value "" "a")(value "" "b")))", "1: expected: ')'\n"},
	{"((a)", R"((value "" "a"))", "1: expected: ')'\n"},
	{"(", "()", "0: expected: unit\n1: expected: ')'\n"},
	{"()", R"~((value "" ")"))~", "2: expected: value\n1: expected: ')'\n"},
	{"a and (", R"((value "" "a"))", "0: expected: unit\n7: expected: ')'\n"},
	{"not (", "(not())", "0: expected: unit\n5: expected: ')'\n"},
	{"x (y", R"((and(value "" "x")(value "" "y")))", "3: expected: ')'\n"},
	{"range:a..b", R"((range "range" "a" "b"))", ""},
	{"range:b..a", R"((range "range" "a" "b"))", ""},
	{"range:a", R"((range "range" "a" "a"))", ""},
	{"range:a..", R"((range "range" "" "a"))", ""},
	{"range:..", R"((range "range" "" ""))", ""},
	{"range:a..b..c", R"((range "range" "a" "b..c"))", ""},
	{"range:Ä..Ö", R"((range "range" "Ä" "Ö"))", ""}, // bounds are not flattened
	{"Range:a..b", R"((value "Range" "a..b"))", ""},
	{"foo:a..b", R"((value "foo" "a..b"))", ""},
	{"foo:A..B", R"((value "foo" "a..b"))", ""},
	{"/x/", "()", ""},
	{"a /x/", R"((value "" "a"))", ""},
	{"/x/ a", R"((and()(value "" "a")))", ""},
	{"not /x/", "(not())", ""},
	{"f:/x/", "()", ""},
	{"/[/", R"((value "" "/[/"))", "3: invalid regexp\n"},
	{"\"/A(/\"", R"((value "" "/a(/"))", "6: invalid regexp\n"},
	{"/", R"((value "" "/"))", ""},
	{"//", "()", ""},
	{"\"/(a{1000}){1000}/\"", R"((value "" "/(a{1000}){1000}/"))",
	 "19: invalid regexp\n"},
	// Numbers that overflow the standard library's regex compiler.
	{R"(/\\88888888888888888888/)", R"((value "" "/\\88888888888888888888/"))",
	 "24: invalid regexp\n"},
	{"/a{88888888888888888888}/", R"((value "" "/a{88888888888888888888}/"))",
	 "25: invalid regexp\n"},
	// Back-references are matched by backtracking, which two repetitions
	// could take exponential time.
	{R"("/(a)\\1/")", "()", ""},
	{R"("/(a+)+\\1/")", R"((value "" "/(a+)+\\1/"))", "12: invalid regexp\n"},
};

// Only an empty operand at the end of a chain is dropped (regular
// expressions without matches give empty trees).
static const ParseCase empty_operand_cases[] = {
	{"a /x/ /x/", R"((value "" "a"))", ""},
	{"/x/ /x/", R"(())", ""},
	{"/x/ /x/ a", R"((and()(and()(value "" "a"))))", ""},
	{"a /x/ b /x/ /x/", R"((and(value "" "a")(and()(value "" "b"))))", ""},
	{"a or /x/ or b or /x/", R"((or(value "" "a")(or()(value "" "b"))))", ""},
	{"/x/ or /x/", R"(())", ""},
	{"(/x/) a", R"((and()(value "" "a")))", ""},
	{"not /x/ /x/", R"((not()))", ""},
	{"/x/ or a /x/ or /x/ b", R"((or()(or(value "" "a")(and()(value "" "b")))))", ""},
	{"(a /x/) or (/x/) xor c /x/", R"((or(value "" "a")(xor()(value "" "c"))))", ""},
	{"a or b xor c or /x/", R"((or(value "" "a")(xor(value "" "b")(value "" "c"))))", ""},
	{"/x/ xor /x/ /x/ or /x/ a", R"((xor()(or()(and()(value "" "a")))))", ""},
	{"((/x/ /x/) /x/)", R"(())", ""},
	{"a (b /x/) /x/", R"((and(value "" "a")(value "" "b")))", ""},
};

static const ParseCase precedence_cases[] = {
	{"a and b and c", R"((and(value "" "a")(and(value "" "b")(value "" "c"))))", ""},
	{"a or b or c", R"((or(value "" "a")(or(value "" "b")(value "" "c"))))", ""},
	{"a or b and c", R"((or(value "" "a")(and(value "" "b")(value "" "c"))))", ""},
	{"a and b or c", R"((or(and(value "" "a")(value "" "b"))(value "" "c")))", ""},
	{"a b or c", R"((or(and(value "" "a")(value "" "b"))(value "" "c")))", ""},
	{"a xor b or c", R"((xor(value "" "a")(or(value "" "b")(value "" "c"))))", ""},
	{"a XOR b", R"((xor(value "" "a")(value "" "b")))", ""},
	{"not a b", R"((and(not(value "" "a"))(value "" "b")))", ""},
	{"a not b", R"((and(value "" "a")(not(value "" "b"))))", ""},
	{"not not a", R"((not(not(value "" "a"))))", ""},
	{"(a or b) and c", R"((and(or(value "" "a")(value "" "b"))(value "" "c")))", ""},
	{"not (a or b) c", R"((and(not(or(value "" "a")(value "" "b")))(value "" "c")))", ""},
	{"a (b c) or d",
	 R"((or(and(value "" "a")(and(value "" "b")(value "" "c")))(value "" "d")))", ""},
	{"((a) or (b)) xor c",
	 R"((xor(or(value "" "a")(value "" "b"))(value "" "c")))", ""},
};

// A processor whose answers each test sets: the fields of each name (a name
// that is not there is no field), the regex matches of each field, and which
// operation raises.
struct TestProc final : public ProcIface {
	std::map<std::string, FieldInfoVec> fields;
	std::map<std::string, StringVec> matches;
	bool value_raises{false};
	bool regex_raises{false};

	FieldInfoVec process_field(const std::string& field) const override
	{
		const auto it = fields.find(field);
		return it == fields.end() ? FieldInfoVec{} : it->second;
	}

	std::string process_value(const std::string&, const std::string& value) const override
	{
		if (value_raises)
			throw std::runtime_error("no values today");
		return value;
	}

	bool is_range_field(const std::string& field) const override
	{
		return field == "R";
	}

	Range process_range(const std::string&, const std::string& lower,
	                    const std::string& upper) const override
	{
		return {lower, upper};
	}

	StringVec process_regex(const std::string& field, const std::regex&) const override
	{
		if (regex_raises)
			throw 42; // not even a std::exception
		const auto it = matches.find(field);
		return it == matches.end() ? StringVec{} : it->second;
	}
};

static std::unique_ptr<ProcIface>
test_proc(std::map<std::string, ProcIface::FieldInfoVec> fields,
          std::map<std::string, StringVec> matches = {})
{
	auto proc{std::make_unique<TestProc>()};
	proc->fields = std::move(fields);
	proc->matches = std::move(matches);
	return proc;
}

static void
test_several_fields()
{
	const auto two{test_proc({{"", {{"A", "a", false, 0}, {"B", "b", false, 1}}}})};
	assert_parses({"foo", R"((or(value "A" "foo")(value "B" "foo")))", ""}, two);

	const auto one{test_proc({{"", {{"A", "a", false, 0}}}})};
	assert_parses({"foo", R"((value "A" "foo"))", ""}, one);
}

static void
test_phrase_fields()
{
	const auto proc{test_proc({{"", {{"A", "a", true, 7}}}}, {{"A", {"t1"}}})};
	assert_parses({"Foo", R"((value "A" "foo" (ph)))", ""}, proc);
	// Matches of a regular expression are never phrases.
	assert_parses({"/t/", R"((or(value "A" "t1")))", ""}, proc);

	WarningVec warnings;
	const auto tree{parse("foo", warnings, proc)};
	const auto& value = static_cast<const Value&>(*tree.node.data);
	g_assert_cmpstr(value.prefix.c_str(), ==, "a");
	g_assert_cmpuint(value.id, ==, 7);
}

static void
test_regex_matches()
{
	const auto proc{test_proc({{"", {{"A", "a", false, 3}, {"B", "b", false, 4}}}},
	                          {{"A", {"t1", "t2"}}})};
	assert_parses({"/t/", R"((or(value "A" "t1")(value "A" "t2")))", ""}, proc);

	WarningVec warnings;
	const auto tree{parse("/t/", warnings, proc)};
	for (const auto& child : tree.children) {
		const auto& value = static_cast<const Value&>(*child.node.data);
		g_assert_cmpstr(value.prefix.c_str(), ==, "");
		g_assert_cmpuint(value.id, ==, 3);
	}
}

static void
test_invalid_field()
{
	const auto proc{test_proc({{"", {{"F", "f", false, 0}}}, {"R", {{"R", "r", false, 0}}}})};
	assert_parses({"foo:bar", R"((value "F" "foo:bar"))", "7: invalid field 'foo'\n"},
	              proc);
	assert_parses({"foo:/x/", R"((value "F" "foo:/x/"))", "7: invalid field 'foo'\n"},
	              proc);
	assert_parses({"foo:a..b", R"((value "F" "foo:a..b"))",
	               "8: invalid field 'foo'\n"},
	              proc);
	// The name goes in as an argument, not as a format.
	assert_parses({"%s%n:x", R"((value "F" "%s%n:x"))", "6: invalid field '%s%n'\n"},
	              proc);
	assert_parses({"R:b..a", R"((range "R" "a" "b"))", ""}, proc);
}

static void
test_no_fields_at_all()
{
	const auto proc{test_proc({})};
	WarningVec warnings;
	try {
		parse("foo", warnings, proc);
		g_assert_not_reached();
	} catch (const Error& err) {
		g_assert_true(err.code() == Error::Code::Internal);
		g_assert_true(g_str_has_suffix(err.what(), ": BUG: expected one or more fields"));
		g_assert_true(g_ascii_isdigit(err.what()[0]));
	}
	const auto got{text_of(warnings)};
	g_assert_cmpstr(got.c_str(), ==, "3: invalid field ''\n");
}

static void
test_runtime_error()
{
	if (g_test_subprocess()) {
		auto proc{std::make_unique<TestProc>()};
		proc->fields = {{"", {{"A", "a", false, 0}}}};
		proc->value_raises = true;
		const std::unique_ptr<ProcIface> iface{std::move(proc)};
		WarningVec warnings;
		const auto tree{parse("and x", warnings, iface)};
		const auto text{text_of(tree)};
		g_assert_cmpstr(text.c_str(), ==, "()");
		g_assert_cmpuint(warnings.size(), ==, 1); // from before the error
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stderr("no values today\n");
}

static void
test_regex_raises()
{
	auto proc{std::make_unique<TestProc>()};
	proc->fields = {{"", {{"A", "a", false, 0}}}};
	proc->regex_raises = true;
	const std::unique_ptr<ProcIface> iface{std::move(proc)};
	assert_parses({"/X/", R"((value "A" "/x/"))", "3: invalid regexp\n"}, iface);
}

// Patterns past the bounds of one pattern are refused like patterns that
// do not compile: longer than 1 KB, or nested deeper than the regex
// compiler's stack bound allows (the bound's own test has the rest).
static void
test_regex_bounds()
{
	const auto longest{"[" + std::string(1022, 'a') + "]"};
	assert_parses({("/" + longest + "/").c_str(), "()", ""}, dummy_proc);

	const auto too_long{"/" + longest + "a/"};
	const auto expected_tree{R"((value "" ")" + too_long + "\")"};
	assert_parses({too_long.c_str(), expected_tree.c_str(), "1027: invalid regexp\n"},
	              dummy_proc);

	const auto nested{std::string(50, '(') + "a" + std::string(50, ')')};
	assert_parses({("\"/" + nested + "/\"").c_str(), "()", ""}, dummy_proc);
	const auto too_deep{std::string(511, '(') + "a" + std::string(511, ')')};
	const auto too_deep_tree{R"((value "" "/)" + too_deep + "/\")"};
	assert_parses({("\"/" + too_deep + "/\"").c_str(), too_deep_tree.c_str(),
	               "1027: invalid regexp\n"},
	              dummy_proc);
}

// What a query may spend on compiling its patterns grows with its length:
// a pattern that would spend more than the query has left is refused.
static void
test_regex_budget()
{
	// Compiling a{1000} costs more than its own 9 bytes allow...
	assert_parses({"/a{1000}/", R"((value "" "/a{1000}/"))", "9: invalid regexp\n"}, dummy_proc);
	// ...but not more than a longer query allows.
	const std::string filler(100, 'x');
	assert_parses({(filler + " /a{1000}/").c_str(), ("(value \"\" \"" + filler + "\")").c_str(), ""},
	              dummy_proc);
	// What the first pattern spends, the second lacks.
	assert_parses({"xxx /a{1000}/ /a{1000}/",
	               R"((and(value "" "xxx")(and()(value "" "/a{1000}/"))))",
	               "23: invalid regexp\n"},
	              dummy_proc);
}

static std::string
repeat(const std::string& piece, size_t times)
{
	std::string str;
	str.reserve(piece.size() * times);
	for (size_t i = 0; i != times; ++i)
		str += piece;
	return str;
}

// Queries deeper than any process stack: every one gives its exact tree.
static constexpr size_t Deep = 1000000;

static void
test_deep_groups()
{
	assert_parses({(repeat("(", Deep) + "a" + repeat(")", Deep)).c_str(),
	               R"((value "" "a"))", ""},
	              dummy_proc);

	WarningVec warnings;
	const auto tree{parse(repeat("(", Deep), warnings, dummy_proc)};
	const auto text{text_of(tree)};
	g_assert_cmpstr(text.c_str(), ==, "()");
	g_assert_cmpuint(warnings.size(), ==, Deep + 1);
	g_assert_true(warnings.front() == Warning(0, "expected: unit"));
	g_assert_true(warnings[1] == Warning(Deep, "expected: ')'"));
	g_assert_true(warnings.back() == Warning(1, "expected: ')'"));
}

static void
test_deep_chains()
{
	const struct {
		const char* piece;
		const char* open; // what each piece adds in front of the tree
	} chains[] = {
		{"a and ", R"((and(value "" "a"))"},
		{"a or ", R"((or(value "" "a"))"},
		{"a xor ", R"((xor(value "" "a"))"},
		{"a ", R"((and(value "" "a"))"},
		{"not ", "(not"},
	};
	for (const auto& chain : chains) {
		WarningVec warnings;
		const auto tree{parse(repeat(chain.piece, Deep) + "b", warnings, dummy_proc)};
		const auto expected{repeat(chain.open, Deep) + R"((value "" "b"))" +
		                    repeat(")", Deep)};
		g_assert_true(text_of(tree) == expected);
		g_assert_true(warnings.empty());
	}
}

// A query whose tree has every shape: left-nested groups, then
// right-nested chains, negations and values over two fields. Taking apart
// a tree that nests to the left needed a list as long as its depth.
static std::string
query_of_every_shape(size_t depth, size_t length)
{
	return repeat("(", depth) + "x" + repeat(" y)", depth) + repeat(" (a b or not c)", length);
}

// Out of memory at any point of a parse, std::bad_alloc reaches the
// caller: taking apart the trees built so far needs no memory at all.
static void
test_out_of_memory_anywhere()
{
	static constexpr size_t Size = 1000;
	const auto proc{test_proc({{"", {{"A", "a", false, 0}, {"B", "b", false, 1}}}})};
	const auto query{query_of_every_shape(Size, Size)};
	size_t failures{0};
	for (size_t allowed = 0;; allowed = allowed * 2 + 1) {
		WarningVec warnings;
		try {
			allocations_left = allowed;
			const auto tree{parse(query, warnings, proc)};
			allocations_left = 0; // and none to take it apart
		} catch (const std::bad_alloc&) {
			allocations_left = SIZE_MAX;
			++failures;
			continue;
		}
		allocations_left = SIZE_MAX;
		break;
	}
	g_assert_cmpuint(failures, >, 10);
}

// Virtual memory of the process so far, in bytes.
static size_t
address_space_used()
{
	FILE* statm = fopen("/proc/self/statm", "r");
	g_assert_nonnull(statm);
	unsigned long pages{0};
	g_assert_cmpint(fscanf(statm, "%lu", &pages), ==, 1);
	fclose(statm);
	return pages * sysconf(_SC_PAGESIZE);
}

// The same when the kernel refuses more memory: the query needs more than a
// gigabyte.
static void
test_out_of_memory_address_space()
{
#ifdef VEK_TEST_ASAN
	g_test_skip("AddressSanitizer needs more address space than any limit leaves");
	return;
#endif
	if (g_test_subprocess()) {
		const auto query{query_of_every_shape(200'000, 1'000'000)};
		static constexpr size_t Room = 64 * 1024 * 1024;
		const rlimit limit{address_space_used() + Room, RLIM_INFINITY};
		g_assert_cmpint(setrlimit(RLIMIT_AS, &limit), ==, 0);
		WarningVec warnings;
		try {
			const auto tree{parse(query, warnings, dummy_proc)};
			g_assert_not_reached();
		} catch (const std::bad_alloc&) {
		}
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
}

// A test name for a query: '/' would split the path, and the empty query
// needs a name.
static std::string
query_name(const ParseCase& pcase)
{
	std::string name{*pcase.query ? pcase.query : "(empty)"};
	for (auto& kar : name)
		if (kar == '/')
			kar = '|';
	return name;
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/parser/edge", edge_cases, test_dummy_case, query_name);
	add_rows("/parser/empty-operands", empty_operand_cases, test_dummy_case, query_name);
	add_rows("/parser/precedence", precedence_cases, test_dummy_case, query_name);

	g_test_add_func("/parser/proc/several-fields", test_several_fields);
	g_test_add_func("/parser/proc/phrase-fields", test_phrase_fields);
	g_test_add_func("/parser/proc/regex-matches", test_regex_matches);
	g_test_add_func("/parser/proc/invalid-field", test_invalid_field);
	g_test_add_func("/parser/proc/no-fields-at-all", test_no_fields_at_all);
	g_test_add_func("/parser/proc/runtime-error", test_runtime_error);
	g_test_add_func("/parser/proc/regex-raises", test_regex_raises);
	g_test_add_func("/parser/regex-bounds", test_regex_bounds);
	g_test_add_func("/parser/regex-budget", test_regex_budget);
	g_test_add_func("/parser/deep/groups", test_deep_groups);
	g_test_add_func("/parser/deep/chains", test_deep_chains);
	g_test_add_func("/parser/out-of-memory/anywhere", test_out_of_memory_anywhere);
	g_test_add_func("/parser/out-of-memory/address-space",
	                test_out_of_memory_address_space);

	return g_test_run();
}
