// A thread's messages in tree order laid out for reading: the marks that
// draw the tree before each message of the text form, and the nesting of
// the JSON form. Both walk the messages once, by index, with a stack of
// their own, so that a chain of replies as long as a thread may hold costs
// no call stack.
#ifndef VEK_SHOW_TREE_HH__
#define VEK_SHOW_TREE_HH__

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vek-cli-json.hh"
#include "vek-threads.hh"

namespace VekShow {

// The parent of a root, as the thread's tree gives it.
using Vek::Search::NoParent;

// Thirty levels of two columns leave most of an 80-column line for the
// sender; a deeper reply is drawn at that level with its depth written out.
inline constexpr size_t MaxIndentLevels = 30;

// The deepest that JSON nests replies: at two levels of JSON a reply (an
// object and its children's array), 200 stay well inside the 1,000 levels
// that python's json module and other recursive readers take. From that
// depth on, a message and all its replies are children of their ancestor
// one level up, in tree order, each with its depth: the parent of each is
// the message before it whose depth is one less.
inline constexpr size_t MaxNestedDepth = 200;

// The depth of each message (0 for a root) of a thread whose parents are
// given in tree order: a parent comes before its replies. A parent that
// does not (a caller's mistake) makes a root.
std::vector<size_t> depths_of(const std::vector<size_t>& parents);

// The marks that draw the tree before each message's line, in UTF-8
// ("├─ ", "│ └─ ") or ASCII ("|- ", "| `- ").
class TreeMarks {
public:
	TreeMarks(const std::vector<size_t>& parents, bool utf8);
	// The marks of the next message, the first one first; "" for a root.
	std::string next();

private:
	const std::vector<size_t>& parents_;
	const bool utf8_;
	std::vector<bool> has_later_sibling_;
	std::vector<size_t> path_; // the ancestors of the next message, root first
	size_t next_{};
};

// Writes the messages of a thread whose parents are given in tree order
// as an array of its roots: begin(i) opens the object of message i and
// adds its members, then "depth" and "children" follow, nested as far as
// MaxNestedDepth.
void write_tree_json(VekCli::Json::Writer& json, const std::vector<size_t>& parents,
                     const std::function<void(size_t)>& begin);

} // namespace VekShow

#endif /* VEK_SHOW_TREE_HH__ */
