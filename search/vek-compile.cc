// A walk over the tree on an explicit stack of open chains. A chain is a
// node with all the nodes of its operator below it, gathered into one list
// of operands; nots are counted away, since two nots cancel out. So the
// stack grows only where operators alternate, and the Xapian query with it.
#include "vek-compile.hh"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <glib.h>

#include "vek-held-values.hh"
#include "vek-schema.hh"
#include "vek-threads.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;

Vek::Search::QueryTooDeep::QueryTooDeep()
	: std::runtime_error{"the query nests more than " + std::to_string(MaxQueryLevels) +
	                     " levels of different operators"}
{
}

Vek::Search::QueryTooLarge::QueryTooLarge(size_t budget_)
	: std::runtime_error{"the query is too large: it comes to more than " +
                             std::to_string(budget_) +
                             " terms and operators, a prefix search counted as " +
                             std::to_string(MaxWildcardTerms)},
	  budget{budget_}
{
}

namespace {

using Type = Node::Type;

// The size of what is kept of the query so far, against its budget.
class Budget {
public:
	explicit Budget(size_t limit) : limit_{limit} {}

	void spend(size_t cost)
	{
		used_ += cost;
		if (used_ > limit_)
			throw QueryTooLarge{limit_};
	}
	// What a dropped query had cost.
	void refund(size_t cost) { used_ -= cost; }

private:
	size_t limit_;
	size_t used_{};
};

// A query with its size, as the budget counts it.
struct Sized {
	Xapian::Query query;
	size_t cost;
};

// The cost of a prefix search: every term it may expand to.
constexpr size_t WildcardCost = MaxWildcardTerms;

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
	return with_held_prefix(stem,
	                        Xapian::Query{Xapian::Query::OP_WILDCARD, stem, MaxWildcardTerms,
	                                      Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT});
}

// Whether the field holds the value as one term, not cut into words.
bool
is_whole_term(const Value& value, std::string_view text)
{
	if (value.prefix == PrefixMsgId || value.prefix == PrefixMaildir ||
	    value.prefix == PrefixTag)
		return true;
	const bool address_field = value.prefix == PrefixFrom || value.prefix == PrefixTo ||
	                           value.prefix == PrefixCc || value.prefix == PrefixBcc;
	return address_field && text.find('@') != std::string_view::npos;
}

Sized
words_query(const Value& value, std::string_view text, bool wildcard, Budget& budget)
{
	const auto words = cut_words(text);
	if (words.empty())
		return {Xapian::Query{}, 0};
	// The words, the prefix search and the operator that joins them, spent
	// before any is built.
	const bool phrase = value.phrase && !wildcard && words.size() > 1;
	const size_t cost = words.size() * (phrase ? PhraseWordCost : 1) +
	                    (wildcard ? WildcardCost - 1 : 0) + (words.size() > 1);
	budget.spend(cost);
	std::vector<Xapian::Query> parts;
	parts.reserve(words.size());
	for (size_t i = 0; i != words.size(); ++i) {
		const auto term = value.prefix + std::string{words[i]};
		parts.push_back(wildcard && i + 1 == words.size() ? prefix_search(term)
		                                                  : term_query(term));
	}
	if (parts.size() == 1)
		return {parts.front(), cost};
	// Xapian's phrases take terms only, so a phrase that ends in a prefix
	// search becomes an and of its words.
	if (phrase)
		return {Xapian::Query{Xapian::Query::OP_PHRASE, parts.begin(), parts.end(),
		                      static_cast<Xapian::termcount>(parts.size())},
		        cost};
	return {Xapian::Query{Xapian::Query::OP_AND, parts.begin(), parts.end()}, cost};
}

// A query of one node, spent.
Sized
single(Xapian::Query&& query, size_t cost, Budget& budget)
{
	budget.spend(cost);
	return {std::move(query), cost};
}

Sized
value_query(const Value& value, Budget& budget)
{
	// A regular expression's matches are whole terms, prefix included.
	if (value.prefix.empty())
		return single(term_query(value.value), 1, budget);

	std::string_view text{value.value};
	const bool wildcard = !text.empty() && text.back() == '*';
	while (!text.empty() && text.back() == '*')
		text.remove_suffix(1);
	if (wildcard && text.empty())
		return single(Xapian::Query{Xapian::Query::MatchAll}, 1, budget);

	if (is_whole_term(value, text)) {
		if (text.empty())
			return {Xapian::Query{}, 0};
		if (wildcard)
			return single(prefix_search(value.prefix + std::string{text}), WildcardCost,
			              budget);
		// A whole term too long for the index is held cut and hashed.
		return single(term_query(path_key(value.prefix, text)), 1, budget);
	}
	return words_query(value, text, wildcard, budget);
}

// The messages of a thread, a term each.
Sized
thread_query(const Value& value, Budget& budget, const ThreadLookup& threads)
{
	if (!threads)
		return {Xapian::Query{}, 0};
	const auto terms = threads(value.value);
	if (terms.empty())
		return {Xapian::Query{}, 0};
	const size_t cost = terms.size() + (terms.size() > 1);
	budget.spend(cost);
	return {any_term(terms), cost};
}

Sized
leaf_query(const Tree& tree, Budget& budget, const ThreadLookup& threads)
{
	switch (tree.node.type) {
	case Type::Empty: return {Xapian::Query{}, 0};
	case Type::Value: {
		const auto& value = static_cast<const Value&>(*tree.node.data);
		if (value.id == FieldIdThread && value.prefix == PrefixThread)
			return thread_query(value, budget, threads);
		return value_query(value, budget);
	}
	case Type::Range: {
		const auto& range = static_cast<const Range&>(*tree.node.data);
		return single(Xapian::Query{Xapian::Query::OP_VALUE_RANGE, range.id, range.lower,
		                            range.upper},
		              1, budget);
	}
	default:
		throw std::invalid_argument{std::string{"no query for a tree node of type "} +
		                            Node::type_name(tree.node.type)};
	}
}

// Xapian's or takes time in the square of its terms: each term that runs
// out makes it weigh all the others again (an or of 4,000 words in the
// default fields took 7 s). The same or as a tree of ors of OrGroupSize
// operands, each group kept apart by a weight scaled by 1 (Xapian merges
// nested ors into one), took 0.23 s, and grows with the terms. Ors of up
// to OrGroupFrom operands are left as they are.
constexpr size_t OrGroupSize = 16;
constexpr size_t OrGroupFrom = 256;

Xapian::Query
grouped_or(std::vector<Xapian::Query> queries)
{
	if (queries.size() <= OrGroupFrom)
		return {Xapian::Query::OP_OR, queries.begin(), queries.end()};
	while (queries.size() > OrGroupSize) {
		std::vector<Xapian::Query> groups;
		groups.reserve(queries.size() / OrGroupSize + 1);
		for (size_t i = 0; i < queries.size(); i += OrGroupSize) {
			const auto end = queries.begin() +
			                 static_cast<std::ptrdiff_t>(
						 std::min(queries.size(), i + OrGroupSize));
			const Xapian::Query group{Xapian::Query::OP_OR,
			                          queries.begin() + static_cast<std::ptrdiff_t>(i),
			                          end};
			groups.emplace_back(Xapian::Query::OP_SCALE_WEIGHT, group, 1.0);
		}
		queries = std::move(groups);
	}
	return {Xapian::Query::OP_OR, queries.begin(), queries.end()};
}

} // namespace

Xapian::Query
Vek::Search::any_term(const std::vector<std::string>& terms)
{
	std::vector<Xapian::Query> queries;
	queries.reserve(terms.size());
	for (const auto& term : terms)
		queries.emplace_back(term);
	if (queries.size() == 1)
		return queries.front();
	return grouped_or(std::move(queries));
}

namespace {

// A chain being compiled: its operands, and the queries of those done so
// far. In an and, the negated operands are kept apart, to be taken away
// from the others.
struct Chain {
	Chain(const Tree& tree, bool negated_)
		: op{tree.node.type}, operands{chain_operands(tree)}, negated{negated_}
	{
	}

	void add(Sized&& sized, bool query_negated, Budget& budget)
	{
		auto& query = sized.query;
		// a and a is a, and so is a or a; Xapian takes time in the square of
		// the number of operands of an or, so a long chain of few values
		// must not reach it as a long chain. (a xor a is nothing, so xor
		// keeps its operands.)
		if (op == Type::OpAnd || op == Type::OpOr) {
			const char sign = query_negated ? '-' : '+';
			if (!seen.insert(sign + query.serialise()).second) {
				budget.refund(sized.cost);
				return;
			}
		}
		cost += sized.cost;
		if (query_negated && op == Type::OpAnd) {
			taken_away.push_back(std::move(query));
		} else if (query_negated) {
			budget.spend(NegationCost);
			cost += NegationCost;
			done.push_back(everything_but(query));
		} else {
			done.push_back(std::move(query));
		}
	}

	// The chain's query; its operator is spent here.
	Sized finish(Budget& budget)
	{
		budget.spend(1);
		++cost;
		return {query(), cost};
	}

	// The cost of everything_but: its operator and every message.
	static constexpr size_t NegationCost = 2;

	Type op;
	std::vector<const Tree*> operands;
	size_t next{0};
	bool negated;  // the chain's own query is to be negated
	size_t cost{}; // of the operands kept and their negations
	std::vector<Xapian::Query> done;
	std::vector<Xapian::Query> taken_away;
	std::unordered_set<std::string> seen; // the operands so far, serialised

private:
	Xapian::Query query()
	{
		switch (op) {
		case Type::OpOr:
			// '*' in the default fields is everything in each of them.
			for (const auto& query : done)
				if (query.get_type() == Xapian::Query::LEAF_MATCH_ALL)
					return Xapian::Query::MatchAll;
			return grouped_or(std::move(done));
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
};

} // namespace

// Whether word is one of the query language's operator words.
static bool
is_operator_word(std::string_view word)
{
	for (std::string_view op : {"and", "or", "xor", "not"})
		if (word.size() == op.size() &&
		    g_ascii_strncasecmp(word.data(), op.data(), op.size()) == 0)
			return true;
	return false;
}

size_t
Vek::Search::words_of_query(std::string_view text)
{
	size_t words = 0;
	for (size_t at = 0; at < text.size();) {
		while (at < text.size() && g_ascii_isspace(text[at]))
			++at;
		const size_t start = at;
		bool has_word = false;
		for (; at < text.size() && !g_ascii_isspace(text[at]); ++at)
			has_word = has_word || g_ascii_isalnum(text[at]) || (text[at] & 0x80) != 0;
		if (has_word && !is_operator_word(text.substr(start, at - start)))
			++words;
	}
	return words;
}

Xapian::Query
Vek::Search::compile(const Tree& tree, size_t budget_size, const ThreadLookup& threads)
{
	Budget budget{budget_size};
	std::vector<Chain> open;
	std::optional<Xapian::Query> result;

	// Hands a finished query to the chain it belongs to, or makes it the
	// result.
	auto deliver = [&](Sized&& sized, bool negated) {
		if (!open.empty()) {
			open.back().add(std::move(sized), negated, budget);
		} else if (negated) {
			budget.spend(Chain::NegationCost);
			result = everything_but(sized.query);
		} else {
			result = std::move(sized.query);
		}
	};
	// Opens a chain, or compiles a leaf at once.
	auto visit = [&](Peeled peeled) {
		if (!is_chain(*peeled.tree)) {
			deliver(leaf_query(*peeled.tree, budget, threads), peeled.negated);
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
			auto query = top.finish(budget);
			const bool negated = top.negated;
			open.pop_back();
			deliver(std::move(query), negated);
			continue;
		}
		visit(peel_nots(top.operands[top.next++]));
	}
	return std::move(*result);
}
