// The walk that both forms share keeps the path from a root to the message
// at hand: a message's parent is on it, so popping to the parent gives the
// depth without a recursion.
#include "vek-show-tree.hh"

using namespace VekShow;

namespace {

// The parent of message i, NoParent for a root or a parent that does not
// come before it.
size_t
parent_of(const std::vector<size_t>& parents, size_t i)
{
	return parents[i] < i ? parents[i] : NoParent;
}

// The depth of message i, the messages before it walked; path (the
// ancestors of i, root first) ends with i afterwards.
size_t
step(std::vector<size_t>& path, const std::vector<size_t>& parents, size_t i)
{
	const size_t parent = parent_of(parents, i);
	while (!path.empty() && path.back() != parent)
		path.pop_back();
	const size_t depth = path.size();
	path.push_back(i);
	return depth;
}

} // namespace

std::vector<size_t>
VekShow::depths_of(const std::vector<size_t>& parents)
{
	std::vector<size_t> depths(parents.size());
	std::vector<size_t> path;
	for (size_t i = 0; i != parents.size(); ++i)
		depths[i] = step(path, parents, i);
	return depths;
}

TreeMarks::TreeMarks(const std::vector<size_t>& parents, bool utf8)
	: parents_{parents}, utf8_{utf8}, has_later_sibling_(parents.size())
{
	// The last reply of each message, and (at the end) the last root.
	const size_t roots = parents.size();
	std::vector<size_t> last(parents.size() + 1, NoParent);
	for (size_t i = 0; i != parents.size(); ++i) {
		const size_t parent = parent_of(parents, i);
		last[parent == NoParent ? roots : parent] = i;
	}
	for (size_t i = 0; i != parents.size(); ++i) {
		const size_t parent = parent_of(parents, i);
		has_later_sibling_[i] = last[parent == NoParent ? roots : parent] != i;
	}
}

std::string
TreeMarks::next()
{
	const size_t i = next_++;
	const size_t depth = step(path_, parents_, i);
	if (depth == 0)
		return {};
	const char* const line = utf8_ ? "│ " : "| ";
	const char* const branch = utf8_ ? "├─ " : "|- ";
	const char* const last = utf8_ ? "└─ " : "`- ";
	std::string marks;
	const size_t shown = depth < MaxIndentLevels ? depth : MaxIndentLevels;
	// path_ is the root, the ancestors, then i: a column for each ancestor
	// below the root.
	for (size_t level = 1; level != shown; ++level)
		marks += has_later_sibling_[path_[level]] ? line : "  ";
	marks += has_later_sibling_[i] ? branch : last;
	if (depth > MaxIndentLevels)
		marks += "(depth " + std::to_string(depth) + ") ";
	return marks;
}

void
VekShow::write_tree_json(VekCli::Json::Writer& json, const std::vector<size_t>& parents,
                         const std::function<void(size_t)>& begin)
{
	std::vector<size_t> path;
	size_t open = 0; // the messages whose children's array is open
	json.begin_array();
	for (size_t i = 0; i != parents.size(); ++i) {
		const size_t depth = step(path, parents, i);
		const size_t level = depth < MaxNestedDepth ? depth : MaxNestedDepth;
		for (; open > level; --open) {
			json.end_array();
			json.end_object();
		}
		begin(i);
		json.add_member("depth");
		json.add_int(static_cast<int64_t>(depth));
		json.add_member("children");
		json.begin_array();
		++open;
	}
	for (; open > 0; --open) {
		json.end_array();
		json.end_object();
	}
	json.end_array();
}
