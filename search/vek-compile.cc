// A walk over the tree on an explicit stack of open chains. A chain is a
// node with all the nodes of its operator below it, gathered into one list
// of operands; nots are counted away, since two nots cancel out. So the
// stack grows only where operators alternate, and the Xapian query with it.
#include "vek-compile.hh"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vek-document.hh"
#include "vek-schema.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;

Vek::Search::QueryTooDeep::QueryTooDeep()
	: std::runtime_error{"the query nests more than " + std::to_string(MaxQueryLevels) +
	                     " levels of different operators"}
{
}

namespace {

using Type = Node::Type;

// A tree below its nots, and whether they negate it (an odd number of them).
struct Peeled {
	const Tree* tree;
	bool negated;
};

Peeled
peel_nots(const Tree* tree)
{
	bool negated = false;
	while (tree->node.type == Type::OpNot && tree->children.size() == 1) {
		negated = !negated;
		tree = &tree->children.front();
	}
	return {tree, negated};
}

bool
is_chain(const Tree& tree)
{
	switch (tree.node.type) {
	case Type::OpAnd:
	case Type::OpOr:
	case Type::OpXor:
	case Type::OpAndNot:
		return !tree.children.empty();
	default:
		return false;
	}
}

// The operands of the chain that tree starts, in order: the nodes below it
// that are not of its operator. An and-not keeps its own operands, since it
// is not associative.
std::vector<const Tree*>
chain_operands(const Tree& tree)
{
	std::vector<const Tree*> operands;
	if (tree.node.type == Type::OpAndNot) {
		for (const auto& child : tree.children)
			operands.push_back(&child);
		return operands;
	}
	// Last child pushed first, so that the left operand comes out next and a
	// right-nested chain keeps this list short.
	std::vector<const Tree*> pending{&tree};
	while (!pending.empty()) {
		const Tree* at = pending.back();
		pending.pop_back();
		if (at->node.type != tree.node.type || at->children.empty()) {
			operands.push_back(at);
			continue;
		}
		for (auto child = at->children.rbegin(); child != at->children.rend(); ++child)
			pending.push_back(&*child);
	}
	return operands;
}

Xapian::Query
everything_but(const Xapian::Query& query)
{
	return Xapian::Query{Xapian::Query::OP_AND_NOT, Xapian::Query::MatchAll, query};
}

Xapian::Query
prefix_search(const std::string& stem)
{
	return Xapian::Query{Xapian::Query::OP_WILDCARD, stem, MaxWildcardTerms,
	                     Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT};
}

// Whether the field holds the value as one term, not cut into words.
bool
is_whole_term(const Value& value, std::string_view text)
{
	if (value.prefix == PrefixMsgId || value.prefix == PrefixMaildir)
		return true;
	const bool address_field = value.prefix == PrefixFrom || value.prefix == PrefixTo ||
	                           value.prefix == PrefixCc;
	return address_field && text.find('@') != std::string_view::npos;
}

Xapian::Query
words_query(const Value& value, std::string_view text, bool wildcard)
{
	const auto words = cut_words(text);
	if (words.empty())
		return Xapian::Query{};
	std::vector<Xapian::Query> parts;
	for (size_t i = 0; i != words.size(); ++i) {
		const auto term = value.prefix + std::string{words[i]};
		parts.push_back(wildcard && i + 1 == words.size() ? prefix_search(term)
		                                                  : Xapian::Query{term});
	}
	if (parts.size() == 1)
		return parts.front();
	// Xapian's phrases take terms only, so a phrase that ends in a prefix
	// search becomes an and of its words.
	if (value.phrase && !wildcard)
		return Xapian::Query{Xapian::Query::OP_PHRASE, parts.begin(), parts.end(),
		                     static_cast<Xapian::termcount>(parts.size())};
	return Xapian::Query{Xapian::Query::OP_AND, parts.begin(), parts.end()};
}

Xapian::Query
value_query(const Value& value)
{
	// A regular expression's matches are whole terms, prefix included.
	if (value.prefix.empty())
		return Xapian::Query{value.value};

	std::string_view text{value.value};
	const bool wildcard = !text.empty() && text.back() == '*';
	while (!text.empty() && text.back() == '*')
		text.remove_suffix(1);
	if (wildcard && text.empty())
		return Xapian::Query::MatchAll;

	if (is_whole_term(value, text)) {
		if (text.empty())
			return Xapian::Query{};
		if (wildcard)
			return prefix_search(value.prefix + std::string{text});
		// A whole term too long for the index is held cut and hashed.
		return Xapian::Query{path_key(value.prefix, text)};
	}
	return words_query(value, text, wildcard);
}

Xapian::Query
leaf_query(const Tree& tree)
{
	switch (tree.node.type) {
	case Type::Empty:
		return Xapian::Query{};
	case Type::Value:
		return value_query(static_cast<const Value&>(*tree.node.data));
	case Type::Range: {
		const auto& range = static_cast<const Range&>(*tree.node.data);
		return Xapian::Query{Xapian::Query::OP_VALUE_RANGE, range.id, range.lower,
		                     range.upper};
	}
	default:
		throw std::invalid_argument{std::string{"no query for a tree node of type "} +
		                            Node::type_name(tree.node.type)};
	}
}

// A chain being compiled: its operands, and the queries of those done so
// far. In an and, the negated operands are kept apart, to be taken away
// from the others.
struct Chain {
	Chain(const Tree& tree, bool negated_)
		: op{tree.node.type}, operands{chain_operands(tree)}, negated{negated_}
	{
	}

	void add(Xapian::Query&& query, bool query_negated)
	{
		// a and a is a, and so is a or a; Xapian takes time in the square of
		// the number of operands of an or, so a long chain of few values
		// must not reach it as a long chain. (a xor a is nothing, so xor
		// keeps its operands.)
		if (op == Type::OpAnd || op == Type::OpOr) {
			const char sign = query_negated ? '-' : '+';
			if (!seen.insert(sign + query.serialise()).second)
				return;
		}
		if (query_negated && op == Type::OpAnd)
			taken_away.push_back(std::move(query));
		else
			done.push_back(query_negated ? everything_but(query) : std::move(query));
	}

	Xapian::Query finish()
	{
		switch (op) {
		case Type::OpOr:
			// '*' in the default fields is everything in each of them.
			for (const auto& query : done)
				if (query.get_type() == Xapian::Query::LEAF_MATCH_ALL)
					return Xapian::Query::MatchAll;
			return {Xapian::Query::OP_OR, done.begin(), done.end()};
		case Type::OpXor:
			return {Xapian::Query::OP_XOR, done.begin(), done.end()};
		case Type::OpAndNot:
			return {Xapian::Query::OP_AND_NOT, done.begin(), done.end()};
		default:
			break;
		}
		Xapian::Query kept = done.empty()        ? Xapian::Query::MatchAll
		                     : done.size() == 1 ? done.front()
		                                        : Xapian::Query{Xapian::Query::OP_AND,
		                                                        done.begin(), done.end()};
		if (taken_away.empty())
			return kept;
		taken_away.insert(taken_away.begin(), std::move(kept));
		return {Xapian::Query::OP_AND_NOT, taken_away.begin(), taken_away.end()};
	}

	Type op;
	std::vector<const Tree*> operands;
	size_t next{0};
	bool negated; // the chain's own query is to be negated
	std::vector<Xapian::Query> done;
	std::vector<Xapian::Query> taken_away;
	std::unordered_set<std::string> seen; // the operands so far, serialised
};

} // namespace

Xapian::Query
Vek::Search::compile(const Tree& tree)
{
	std::vector<Chain> open;
	std::optional<Xapian::Query> result;

	// Hands a finished query to the chain it belongs to, or makes it the
	// result.
	auto deliver = [&](Xapian::Query&& query, bool negated) {
		if (!open.empty())
			open.back().add(std::move(query), negated);
		else
			result = negated ? everything_but(query) : std::move(query);
	};
	// Opens a chain, or compiles a leaf at once.
	auto visit = [&](Peeled peeled) {
		if (!is_chain(*peeled.tree)) {
			deliver(leaf_query(*peeled.tree), peeled.negated);
			return;
		}
		if (open.size() == MaxQueryLevels)
			throw QueryTooDeep{};
		open.emplace_back(*peeled.tree, peeled.negated);
	};

	visit(peel_nots(&tree));
	while (!open.empty()) {
		Chain& top = open.back();
		if (top.next == top.operands.size()) {
			auto query = top.finish();
			const bool negated = top.negated;
			open.pop_back();
			deliver(std::move(query), negated);
			continue;
		}
		visit(peel_nots(top.operands[top.next++]));
	}
	return std::move(*result);
}
