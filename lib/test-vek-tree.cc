// The query model: trees built by hand, their walk and their text form.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "test-frontend.hh"
#include "vek-tree.hh"

using namespace Vek;

static Tree
value_tree(const std::string& field, const std::string& val, bool phrase = false)
{
	return Tree{Node{Node::Type::Value,
	                 std::make_unique<Value>(field, "x", 0, val, phrase)}};
}

static Tree
range_tree(const std::string& field, const std::string& lower,
           const std::string& upper)
{
	return Tree{Node{Node::Type::Range,
	                 std::make_unique<Range>(field, "x", 0, lower, upper)}};
}

// g_assert_cmpstr keeps only the pointers, so the texts must outlive it.
static void
assert_text(const Tree& tree, const char* expected)
{
	const auto text{text_of(tree)};
	g_assert_cmpstr(text.c_str(), ==, expected);
}

static void
test_text_form_leaves()
{
	assert_text(Tree{Node{Node::Type::Empty}}, "()");
	assert_text(Tree{Node{Node::Type::Invalid}}, "(<invalid>)");
	// Values are flattened, fields and bounds are not.
	assert_text(value_tree("", "FOO"), R"((value "" "foo"))");
	// Written once flattened: Ø lowers to ø, which stays.
	assert_text(value_tree("Subject", "Øl"), R"((value "Subject" "øl"))");
	assert_text(range_tree("f", "A", "Z"), R"((range "f" "A" "Z"))");
	assert_text(value_tree("f", "Hello World", true), R"((value "f" "hello world" (ph)))");
	// Only double quotes and backslashes are escaped.
	assert_text(value_tree("a\"b", "c\\d\te"), "(value \"a\\\"b\" \"c\\\\d\te\")");
	assert_text(range_tree("\\", "\"", ""), R"((range "\\" "\"" ""))");
}

static void
test_text_form_operators()
{
	Tree and_tree{Node{Node::Type::OpAnd}};
	and_tree.add_child(Tree{Node{Node::Type::Empty}});
	and_tree.add_child(value_tree("", "a"));
	assert_text(and_tree, R"((and()(value "" "a")))");

	Tree not_tree{Node{Node::Type::OpNot}};
	not_tree.add_child(std::move(and_tree));
	Tree or_tree{Node{Node::Type::OpOr}};
	or_tree.add_child(std::move(not_tree));
	or_tree.add_child(value_tree("b", "c"));
	or_tree.add_child(Tree{Node{Node::Type::OpAndNot}});
	assert_text(or_tree, R"((or(not(and()(value "" "a")))(value "b" "c")(andnot)))");
}

static void
test_empty()
{
	Tree tree{Node{Node::Type::Empty}};
	tree.add_child(value_tree("", "a"));
	g_assert_true(tree.empty()); // children do not count

	for (auto t = 1; t <= 8; ++t)
		g_assert_false(Tree{Node{static_cast<Node::Type>(t)}}.empty());
}

static void
test_bad_types()
{
	try {
		Node::type_name(static_cast<Node::Type>(42));
		g_assert_not_reached();
	} catch (const Error& err) {
		g_assert_true(err.code() == Error::Code::Internal);
		g_assert_cmpstr(err.what(), ==, "unexpected type");
	}

	// What was written before the bad node stays in the stream.
	Tree tree{Node{Node::Type::OpAnd}};
	tree.add_child(Tree{Node{static_cast<Node::Type>(-1)}});
	std::ostringstream os;
	try {
		os << tree;
		g_assert_not_reached();
	} catch (const Error&) {
	}
	const auto written{os.str()};
	g_assert_cmpstr(written.c_str(), ==, "(and(");

	// Data of an unknown kind is written as a placeholder instead.
	struct Odd : Data {
		Odd() : Data{static_cast<Data::Type>(7), "f", "p", 0} {}
	};
	assert_text(Tree{Node{Node::Type::Value, std::make_unique<Odd>()}},
	            "(valueunexpected type)");
}

static void
test_error()
{
	const Error err{Error::Code::Internal, "no conversions here"};
	g_assert_cmpstr(err.what(), ==, "no conversions here");
	g_assert_cmpint(static_cast<int>(err.code()), ==, 104);

	const Error formatted{Error::Code::Query, "%d %s", 42, "x"};
	g_assert_cmpstr(formatted.what(), ==, "42 x");

	const std::string percent{"100% %s"};
	const Error verbatim{Error::Code::File, percent};
	g_assert_cmpstr(verbatim.what(), ==, "100% %s");

	GError* gerr = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "gone");
	const Error with_gerror{Error::Code::File, &gerr, "cannot open %s", "f"};
	g_assert_cmpstr(with_gerror.what(), ==, "cannot open f: gone");
	g_assert_null(gerr);

	// Error is no runtime_error, so handlers for those let it pass.
	static_assert(!std::is_base_of_v<std::runtime_error, Error>);
	static_assert(!std::is_copy_constructible_v<Error>);
}

// (or(not(and()(value "" "a")))(value "b" "c")): two children at the top,
// an empty leaf at the bottom.
static Tree
mixed_tree()
{
	Tree and_tree{Node{Node::Type::OpAnd}};
	and_tree.add_child(Tree{Node{Node::Type::Empty}});
	and_tree.add_child(value_tree("", "a"));
	Tree not_tree{Node{Node::Type::OpNot}};
	not_tree.add_child(std::move(and_tree));
	Tree or_tree{Node{Node::Type::OpOr}};
	or_tree.add_child(std::move(not_tree));
	or_tree.add_child(value_tree("b", "c"));
	return or_tree;
}

// Each visit as "+NODE DEPTH" (before the children) or "-NODE DEPTH" (after
// them), one per line.
static std::string
visits_of(const Tree& tree)
{
	std::ostringstream os;
	walk(
		tree,
		[&](const Tree& subtree, size_t depth) {
			os << '+' << subtree.node << ' ' << depth << '\n';
		},
		[&](const Tree& subtree, size_t depth) {
			os << '-' << subtree.node << ' ' << depth << '\n';
		});
	return os.str();
}

static void
test_walk_order()
{
	const auto visits{visits_of(mixed_tree())};
	g_assert_cmpstr(visits.c_str(), ==,
	                "+or 0\n"
	                "+not 1\n"
	                "+and 2\n"
	                "+ 3\n"
	                "- 3\n"
	                "+value \"\" \"a\" 3\n"
	                "-value \"\" \"a\" 3\n"
	                "-and 2\n"
	                "-not 1\n"
	                "+value \"b\" \"c\" 1\n"
	                "-value \"b\" \"c\" 1\n"
	                "-or 0\n");

	// A lone leaf is visited once each way, at depth 0.
	const auto leaf{visits_of(value_tree("", "x"))};
	g_assert_cmpstr(leaf.c_str(), ==, "+value \"\" \"x\" 0\n-value \"\" \"x\" 0\n");
}

// With pre-visits only, subtrees come in the order of the text form.
static void
test_walk_pre_only()
{
	std::string types;
	walk(mixed_tree(), [&](const Tree& subtree, size_t depth) {
		types += std::string(depth, '.') + Node::type_name(subtree.node.type) + ';';
	});
	g_assert_cmpstr(types.c_str(), ==, "or;.not;..and;...;...value;.value;");
}

// Trees as deep as a query can make them are walked, written and destroyed
// without recursion.
static void
test_deep_tree()
{
	constexpr auto depth = 1000000;
	Tree tree{value_tree("", "a")};
	for (auto i = 0; i != depth; ++i) {
		Tree parent{Node{Node::Type::OpNot}};
		parent.add_child(std::move(tree));
		tree = std::move(parent);
	}
	std::string expected;
	for (auto i = 0; i != depth; ++i)
		expected += "(not";
	expected += R"((value "" "a"))";
	expected.append(depth, ')');
	g_assert_true(text_of(tree) == expected);

	size_t deepest{0}, visits{0};
	walk(tree, [&](const Tree&, size_t depth) {
		deepest = std::max(deepest, depth);
		++visits;
	});
	g_assert_cmpuint(deepest, ==, depth);
	g_assert_cmpuint(visits, ==, depth + 1);

	// Replacing a tree by one of its own subtrees keeps the subtree.
	tree = std::move(tree.children.front().children.front());
	g_assert_true(tree.node.type == Node::Type::OpNot);
}

// The number of value leaves of tree.
static size_t
leaves_of(const Tree& tree)
{
	size_t leaves{0};
	walk(tree, [&](const Tree& subtree, size_t) {
		leaves += subtree.node.type == Node::Type::Value;
	});
	return leaves;
}

// op over two subtrees.
static Tree
joined(Node::Type op, Tree&& left, Tree&& right)
{
	Tree tree{Node{op}};
	tree.add_child(std::move(left));
	tree.add_child(std::move(right));
	return tree;
}

// A full binary tree with 2^levels leaves, built a level at a time.
static Tree
full_tree(size_t levels)
{
	std::vector<Tree> row;
	for (size_t i = 0; i != size_t{1} << levels; ++i)
		row.push_back(value_tree("", "a"));
	while (row.size() > 1) {
		std::vector<Tree> above;
		for (size_t i = 0; i + 1 < row.size(); i += 2)
			above.push_back(joined(Node::Type::OpOr, std::move(row[i]), std::move(row[i + 1])));
		row = std::move(above);
	}
	return std::move(row.front());
}

// A chain of length operators, nested on the left or on the right; each
// operator below the top also holds a wide operator of deep chains.
static Tree
comb_tree(size_t length, bool nested_left, bool with_wide_teeth)
{
	Tree tree{value_tree("", "a")};
	for (size_t i = 0; i != length; ++i) {
		Tree tooth{value_tree("", "b")};
		if (with_wide_teeth) {
			tooth = Tree{Node{Node::Type::OpOr}};
			for (size_t j = 0; j != 3; ++j)
				tooth.add_child(comb_tree(20, !nested_left, false));
		}
		tree = nested_left ? joined(Node::Type::OpAnd, std::move(tree), std::move(tooth))
		                   : joined(Node::Type::OpAnd, std::move(tooth), std::move(tree));
	}
	return tree;
}

// Trees of every shape are destroyed whole, whether their levels are
// emptied in place or taken apart one by one; the sanitizers see what is
// left behind or freed twice.
static void
test_destroy_shapes()
{
	struct Shape {
		Tree tree;
		size_t leaves;
	};
	std::vector<Shape> shapes;
	shapes.push_back({full_tree(14), 16384});
	shapes.push_back({comb_tree(40, true, false), 41});
	shapes.push_back({comb_tree(40, false, false), 41});
	shapes.push_back({comb_tree(12, true, true), 1 + 12 * 3 * 21});
	shapes.push_back({comb_tree(12, false, true), 1 + 12 * 3 * 21});
	for (auto& shape : shapes) {
		g_assert_cmpuint(leaves_of(shape.tree), ==, shape.leaves);
		shape.tree = Tree{Node{Node::Type::Empty}};
		g_assert_true(shape.tree.children.empty());
	}
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	g_test_add_func("/tree/text-form/leaves", test_text_form_leaves);
	g_test_add_func("/tree/text-form/operators", test_text_form_operators);
	g_test_add_func("/tree/empty", test_empty);
	g_test_add_func("/tree/bad-types", test_bad_types);
	g_test_add_func("/tree/walk/order", test_walk_order);
	g_test_add_func("/tree/walk/pre-only", test_walk_pre_only);
	g_test_add_func("/tree/error", test_error);
	g_test_add_func("/tree/deep", test_deep_tree);
	g_test_add_func("/tree/destroy/shapes", test_destroy_shapes);

	return g_test_run();
}
