// Tests of a thread's layout: the marks of the text form, the nesting of
// the JSON form, and both over a chain of replies far deeper than either
// draws or nests.
#include <string>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-show-tree.hh"

using namespace VekShow;

namespace {

constexpr size_t N = NoParent;

// Longer than any thread of real mail, and deep enough that a recursion
// per reply would show.
constexpr size_t ChainLength = 10000;

struct TreeRow {
	const char* name;
	std::vector<size_t> parents;
	const char* utf8; // the marks of each message, a line each
	const char* ascii;
	const char* json; // with "n": the message's index
};

const TreeRow tree_rows[] = {
	{"one", {N}, "\n", "\n", R"([{"n":0,"depth":0,"children":[]}])"},
	// A reply with a later sibling keeps its column open for its own.
	{"branches",
         {N, 0, 1, 0, N},
         "\n├─ \n│ └─ \n└─ \n\n",
         "\n|- \n| `- \n`- \n\n",
         R"([{"n":0,"depth":0,"children":[{"n":1,"depth":1,"children":[)"
         R"({"n":2,"depth":2,"children":[]}]},{"n":3,"depth":1,"children":[]}]},)"
         R"({"n":4,"depth":0,"children":[]}])"},
	// The last reply's column is blank below it.
	{"last-closed",
         {N, 0, 1, 1, 0},
         "\n├─ \n│ ├─ \n│ └─ \n└─ \n",
         "\n|- \n| |- \n| `- \n`- \n",
         R"([{"n":0,"depth":0,"children":[{"n":1,"depth":1,"children":[)"
         R"({"n":2,"depth":2,"children":[]},{"n":3,"depth":2,"children":[]}]},)"
         R"({"n":4,"depth":1,"children":[]}]}])"},
	{"deep-after-last",
         {N, 0, 1, 2},
         "\n└─ \n  └─ \n    └─ \n",
         "\n`- \n  `- \n    `- \n",
         R"([{"n":0,"depth":0,"children":[{"n":1,"depth":1,"children":[)"
         R"({"n":2,"depth":2,"children":[{"n":3,"depth":3,"children":[]}]}]}]}])"},
	// A parent that does not come first makes a root, in both forms.
	{"parent-after",
         {2, N, 1},
         "\n\n└─ \n",
         "\n\n`- \n",
         R"([{"n":0,"depth":0,"children":[]},{"n":1,"depth":0,"children":[)"
         R"({"n":2,"depth":1,"children":[]}]}])"},
	{"empty", {}, "", "", "[]"},
};

std::string
marks_of(const std::vector<size_t>& parents, bool utf8)
{
	TreeMarks marks{parents, utf8};
	std::string lines;
	for (size_t i = 0; i != parents.size(); ++i)
		lines += marks.next() + "\n";
	return lines;
}

std::string
json_of(const std::vector<size_t>& parents)
{
	std::string out;
	VekCli::Json::Writer json{out};
	write_tree_json(json, parents, [&](size_t i) {
		json.begin_object();
		json.add_member("n");
		json.add_int(static_cast<int64_t>(i));
	});
	return out;
}

void
test_tree(gconstpointer data)
{
	const auto& row = *static_cast<const TreeRow*>(data);
	const auto utf8 = marks_of(row.parents, true);
	g_assert_cmpstr(utf8.c_str(), ==, row.utf8);
	const auto ascii = marks_of(row.parents, false);
	g_assert_cmpstr(ascii.c_str(), ==, row.ascii);
	const auto json = json_of(row.parents);
	g_assert_cmpstr(json.c_str(), ==, row.json);
}

// A chain of replies: drawn at most MaxIndentLevels deep with the depth
// written out, nested at most MaxNestedDepth deep, with each message's
// depth kept so that its parent can be told.
void
test_chain()
{
	std::vector<size_t> parents{N};
	for (size_t i = 1; i != ChainLength; ++i)
		parents.push_back(i - 1);

	TreeMarks marks{parents, true};
	std::string last;
	for (size_t i = 0; i != ChainLength; ++i)
		last = marks.next();
	std::string expected;
	for (size_t level = 1; level != MaxIndentLevels; ++level)
		expected += "  ";
	expected += "└─ (depth " + std::to_string(ChainLength - 1) + ") ";
	g_assert_cmpstr(last.c_str(), ==, expected.c_str());

	const auto json = json_of(parents);
	size_t open = 0;
	size_t deepest = 0;
	for (const char c : json) {
		if (c == '[' || c == '{')
			deepest = std::max(deepest, ++open);
		else if (c == ']' || c == '}')
			--open;
	}
	g_assert_cmpuint(open, ==, 0);
	// The roots' array, then an object and an array a level.
	g_assert_cmpuint(deepest, ==, 2 * (MaxNestedDepth + 1) + 1);
	// Every message once, in tree order, with its own depth.
	size_t at = 0;
	const auto depths = depths_of(parents);
	for (size_t i = 0; i != ChainLength; ++i) {
		g_assert_cmpuint(depths[i], ==, i);
		const auto member = "{\"n\":" + std::to_string(i) +
		                    ",\"depth\":" + std::to_string(i) + ",";
		at = json.find(member, at);
		g_assert_true(at != std::string::npos);
	}
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/show-tree/layout", tree_rows, test_tree);
	g_test_add_func("/show-tree/chain", test_chain);
	return g_test_run();
}
