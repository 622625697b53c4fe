// The query tree and its canonical text form, a parenthesised prefix
// notation such as (and(value "" "a")(not(value "" "b"))).
//
// Trees may be as deep as the query is long, so destroying and walking
// them never recurse; walk is the one walk that every reader of a tree, the
// text form included, goes through.
#ifndef VEK_TREE_HH__
#define VEK_TREE_HH__

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vek-error.hh"
#include "vek-data.hh"

namespace Vek {

struct Node {
	enum struct Type : int32_t {
		Empty = 0,
		OpAnd = 1,
		OpOr = 2,
		OpXor = 3,
		OpAndNot = 4,
		OpNot = 5,
		Value = 6,
		Range = 7,
		Invalid = 8,
	};

	Node(Type t, std::unique_ptr<Data>&& d) : type{t}, data{std::move(d)} {}
	explicit Node(Type t) : type{t} {}
	Node(Node&& rhs) noexcept = default;
	Node& operator=(Node&& rhs) noexcept = default;

	// The node type's name in the text form; "" for Empty.
	static const char* type_name(Type t)
	{
		switch (t) { // ORDER Node::Type
		case Type::Empty: return "";
		case Type::OpAnd: return "and";
		case Type::OpOr: return "or";
		case Type::OpXor: return "xor";
		case Type::OpAndNot: return "andnot";
		case Type::OpNot: return "not";
		case Type::Value: return "value";
		case Type::Range: return "range";
		case Type::Invalid: return "<invalid>";
		default: throw Error(Error::Code::Internal, "unexpected type");
		}
	}

	// Whether the parser builds nodes of this type with two operands.
	static constexpr bool is_binop(Type t)
	{
		return t == Type::OpAnd || t == Type::OpOr || t == Type::OpXor;
	}

	Type type;
	std::unique_ptr<Data> data; // set for leaves only
};

struct Tree {
	explicit Tree(Node&& n) : node{std::move(n)} {}
	Tree(Tree&& rhs) noexcept = default;
	Tree& operator=(Tree&& rhs) noexcept
	{
		// rhs may live inside this tree, so keep the old tree until rhs
		// has been taken over.
		Tree old{std::move(*this)};
		node = std::move(rhs.node);
		children = std::move(rhs.children);
		return *this;
	}

	~Tree() { take_apart(); }

	// Member by member: neither tree may live inside the other.
	friend void swap(Tree& a, Tree& b) noexcept
	{
		std::swap(a.node, b.node);
		a.children.swap(b.children);
	}

	void add_child(Tree&& child) { children.emplace_back(std::move(child)); }
	bool empty() const { return node.type == Node::Type::Empty; }

	Node node;
	std::vector<Tree> children;

private:
	// Takes the subtrees apart one by one, so that no tree is too deep to
	// destroy, and without allocating, so that a tree can be destroyed
	// when memory has run out (as a std::bad_alloc unwinds): the vectors
	// of the trees being taken apart hold what is left to do.
	void take_apart() noexcept
	{
		if (children.empty()) // a leaf, or moved from
			return;
		std::reverse(children.begin(), children.end()); // the first comes next
		while (!children.empty()) {
			if (children.back().children.empty()) {
				children.pop_back(); // a leaf: nothing below it
				continue;
			}
			Tree tree{std::move(children.back())};
			children.pop_back();
			while (!tree.children.empty()) {
				if (tree.children.back().children.empty())
					tree.children.pop_back();
				else
					open(tree, children);
			}
		}
	}

	// Makes tree's children the list of what is left, first child last so
	// that it comes next, and puts in tree the next tree to take apart.
	// When the list held more, tree keeps that and waits first in line,
	// so that it comes back once the list is empty again. The right-nested
	// chains the parser builds never leave anything waiting.
	static void open(Tree& tree, std::vector<Tree>& left) noexcept
	{
		std::swap(left, tree.children);
		std::reverse(left.begin(), left.end());
		if (tree.children.empty()) {
			tree = std::move(left.back());
			left.pop_back();
			return;
		}
		tree.node = Node{Node::Type::Empty};
		swap(tree, left.front());
	}
};

// Appends the text form of node to out.
inline void
append_text_form(std::string& out, const Node& node)
{
	out += Node::type_name(node.type);
	if (node.data)
		append_text_form(out, *node.data);
}

inline std::ostream&
operator<<(std::ostream& os, const Node& node)
{
	std::string text;
	append_text_form(text, node);
	return os << text;
}

// Walks tree and every subtree in the order of the text form, on an
// explicit stack, so that no tree is too deep to walk: pre(subtree, depth)
// before the subtree's children, post(subtree, depth) after them. The root
// has depth 0, its children depth 1, and so on.
template <typename Pre, typename Post>
void
walk(const Tree& tree, Pre&& pre, Post&& post)
{
	// Each entry is a tree that has been entered, and its next child.
	struct Open {
		const Tree* tree;
		size_t next;
	};
	std::vector<Open> open;
	// Most trees are this shallow; deeper ones grow the stack as usual.
	static constexpr size_t TypicalWalkDepth = 16;
	open.reserve(TypicalWalkDepth);

	pre(tree, size_t{0});
	open.push_back({&tree, 0});
	while (!open.empty()) {
		auto& top = open.back();
		if (top.next == top.tree->children.size()) {
			const Tree& done = *top.tree;
			open.pop_back();
			post(done, open.size());
			continue;
		}
		const Tree& child = top.tree->children[top.next++];
		pre(child, open.size());
		open.push_back({&child, 0});
	}
}

// The same with pre-visits only.
template <typename Pre>
void
walk(const Tree& tree, Pre&& pre)
{
	walk(tree, std::forward<Pre>(pre), [](const Tree&, size_t) {});
}

// The text form is gathered and handed to the stream in pieces of about
// this size: one write per piece rather than one per node and part, and
// no more memory than a piece for a tree of any size.
inline constexpr size_t TextPieceSize = 4096;

inline std::ostream&
operator<<(std::ostream& os, const Tree& tree)
{
	std::string text;
	const auto hand_on = [&] {
		os.write(text.data(), static_cast<std::streamsize>(text.size()));
		text.clear();
	};
	const auto hand_on_when_full = [&] {
		if (text.size() >= TextPieceSize)
			hand_on();
	};
	try {
		walk(
			tree,
			[&](const Tree& subtree, size_t) {
				text += '(';
				append_text_form(text, subtree.node);
				hand_on_when_full();
			},
			[&](const Tree&, size_t) {
				text += ')';
				hand_on_when_full();
			});
	} catch (...) {
		hand_on(); // what was written before the error stays written
		throw;
	}
	hand_on();
	return os;
}

} // namespace Vek

#endif /* VEK_TREE_HH__ */
