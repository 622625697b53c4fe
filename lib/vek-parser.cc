// A recursive-descent grammar run on an explicit stack: the depth of a query
// (its groups, its chains of operators) never becomes the depth of the
// process stack.
//
// A term is a chain of factors joined by or/xor, a factor a chain of units
// joined by (implied) and; both nest to the right, so each chain is built
// top-down as its operands come. Each open group gets a Level, and the
// chains being built are kept on one stack.
#include "vek-parser.hh"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "utils/vek-utils.hh"
#include "vek-inline-stack.hh"
#include "vek-regex-bound.hh"
#include "vek-token-reader.hh"
#include "vek-word-flatten.hh"

using namespace Vek;

[[noreturn]] static void
bug(unsigned line, const std::string& text)
{
	throw Error{Error::Code::Internal, format("%u: BUG: ", line) + text};
}

// A view, not a copy: the front token stays valid until it is popped.
static const TokenReader::Front&
look_ahead(const TokenReader& tokens)
{
	return tokens.front();
}

static Tree
empty()
{
	return Tree{Node{Node::Type::Empty}};
}

static bool
front_is(const TokenReader& tokens, Token::Type type)
{
	return !tokens.empty() && tokens.front().type == type;
}

// Puts tree under nots OpNot nodes, in place.
static void
negate(Tree& tree, size_t nots)
{
	while (nots-- > 0) {
		Tree not_tree{Node{Node::Type::OpNot}};
		not_tree.add_child(std::move(tree));
		tree = std::move(not_tree);
	}
}

// The regex budget of a query, made when its first pattern comes: most
// queries have none.
class PatternBudget {
public:
	explicit PatternBudget(size_t query_length) : query_length_{query_length} {}

	// Whether pattern may be compiled; if so, its work is spent.
	bool admit(std::string_view pattern)
	{
		if (!budget_)
			budget_.emplace(query_length_);
		return budget_->admit(pattern);
	}

private:
	size_t query_length_;
	std::optional<RegexBudget> budget_;
};

static Tree
value(const ProcIface::FieldInfoVec& fields, std::string_view v, size_t /*pos*/,
      const ProcIface* proc, WarningVec& /*warnings*/)
{
	const auto val{flatten_word(v)};
	if (fields.empty())
		bug(__LINE__, "expected one or more fields");

	auto leaf_node = [&](const ProcIface::FieldInfo& fi) {
		return Node{Node::Type::Value,
		            std::make_unique<Value>(fi.field, fi.prefix, fi.id,
		                                    proc->process_value(fi.field, val),
		                                    fi.supports_phrase)};
	};

	if (fields.size() == 1)
		return Tree{leaf_node(fields.front())};

	// Each leaf is built where it stays, rather than moved in from a tree
	// that would then be destroyed.
	Tree tree{Node{Node::Type::OpOr}};
	tree.children.reserve(fields.size());
	for (const auto& fi : fields)
		tree.children.emplace_back(leaf_node(fi));
	return tree;
}

static Tree
regex(const ProcIface::FieldInfoVec& fields, const std::string& v, size_t pos,
      const ProcIface* proc, WarningVec& warnings, PatternBudget& budget)
{
	if (v.length() < 2)
		bug(__LINE__, format("expected regexp, got '%s'", v.c_str()));

	const auto pattern{utf8_flatten(v.substr(1, v.length() - 2))};
	Tree tree{Node{Node::Type::OpOr}};
	try {
		if (!budget.admit(pattern))
			throw std::regex_error(std::regex_constants::error_complexity);
		const std::regex rx{pattern, std::regex::ECMAScript};
		for (const auto& fi : fields)
			for (const auto& term : proc->process_regex(fi.field, rx))
				tree.add_child(Tree{Node{
					Node::Type::Value,
					std::make_unique<Value>(fi.field, "", fi.id, term, false)}});
	} catch (...) {
		warnings.emplace_back(pos, "invalid regexp");
		return value(fields, v, pos, proc, warnings);
	}

	if (tree.children.empty())
		return empty();
	return tree;
}

static Tree
range(const ProcIface::FieldInfoVec& fields, const std::string& lower, const std::string& upper,
      size_t pos, const ProcIface* proc, WarningVec& warnings)
{
	if (fields.empty())
		bug(__LINE__, "expected field");

	const auto& fi = fields.front();
	if (!proc->is_range_field(fi.field))
		return value(fields, lower + ".." + upper, pos, proc, warnings);

	auto bounds = proc->process_range(fi.field, lower, upper);
	if (bounds.lower > bounds.upper)
		bounds = proc->process_range(fi.field, upper, lower);

	return Tree{Node{Node::Type::Range, std::make_unique<Range>(fi.field, fi.prefix, fi.id,
	                                                            bounds.lower, bounds.upper)}};
}

// The leaf of a token's text str, found at pos.
static Tree
leaf(std::string_view str, size_t pos, const ProcIface* proc, WarningVec& warnings,
     PatternBudget& budget)
{
	const auto colon = str.find(':');
	const bool has_field{colon != std::string_view::npos && colon != 0 &&
	                     colon != str.length() - 1};
	const std::string field{has_field ? str.substr(0, colon) : std::string_view{}};
	const auto val{has_field ? str.substr(colon + 1) : str};

	auto fields{proc->process_field(field)};
	if (fields.empty()) {
		warnings.emplace_back(pos, format("invalid field '%s'", field.c_str()));
		fields = proc->process_field("");
		return value(fields, field + ":" + std::string{val}, pos, proc, warnings);
	}

	if (val.length() > 1 && val.front() == '/' && val.back() == '/')
		return regex(fields, std::string{val}, pos, proc, warnings, budget);

	const auto dots = val.find("..");
	if (dots == std::string_view::npos) {
		if (proc->is_range_field(fields.front().field)) {
			const std::string bound{val};
			return range(fields, bound, bound, pos, proc, warnings);
		}
		return value(fields, val, pos, proc, warnings);
	}
	return range(fields, std::string{val.substr(0, dots)},
	             std::string{val.substr(dots + 2)}, pos, proc, warnings);
}

static Tree
data(TokenReader& tokens, const ProcIface* proc, WarningVec& warnings, PatternBudget& budget)
{
	const auto& token{look_ahead(tokens)};
	if (token.type != Token::Type::Data)
		warnings.emplace_back(token.pos, "expected: value");

	// Popping reuses the token's text, so the leaf is built first; the
	// processor never sees the tokens, so this order makes no difference
	// to it.
	Tree tree{leaf(token.str, token.pos, proc, warnings, budget)};
	tokens.pop_front();
	return tree;
}

namespace {

// A chain of operands joined by two-operand operators, built top-down as the
// operands come: a op b op c becomes (op a (op b c)) without holding the
// operands anywhere else. An empty operand at the end of a chain is dropped
// (and so is a run of them); every other empty operand stays.
struct Chain {
	// The first operand starts the chain.
	explicit Chain(Tree&& first) : root{std::move(first)}, all_empty{root.empty()} {}

	// Joins operand to the chain with op.
	void add(Node::Type op, Tree&& operand)
	{
		Tree& at = slot(last);
		join_in_place(at, op, std::move(operand));
		Tree& added = at.children.back();
		if (!added.empty()) {
			trailing = false;
			all_empty = false;
		} else if (!trailing) {
			trailing = true;
			undo = last;
		}
		last = &added;
	}

	// The chain's tree.
	Tree finish()
	{
		settle();
		return std::move(root);
	}

	// Starts the chain anew with its tree, under nots OpNot nodes, as the
	// first operand: a chain that ends where another would begin with its
	// tree goes on in place.
	void restart(size_t nots)
	{
		settle();
		negate(root, nots);
		last = undo = nullptr;
		trailing = false;
		all_empty = root.empty();
	}

private:
	// Leaves the chain's tree in the root.
	void settle()
	{
		if (all_empty) {
			if (!root.empty())
				root = empty();
		} else if (trailing) {
			Tree& at = slot(undo);
			at = std::move(at.children.front());
		}
	}

	// at becomes (op at right), both operands kept, also an empty right one.
	static void join_in_place(Tree& at, Node::Type op, Tree&& right)
	{
		static constexpr size_t Operands = 2;
		Tree left{std::move(at)};
		at.node = Node{op};
		at.children.reserve(Operands);
		at.children.emplace_back(std::move(left));
		at.children.emplace_back(std::move(right));
	}

	// Slots are the root or children inside the tree: children live on the
	// heap, so a pointer to one survives moves of the chain; the root is
	// named by null.
	Tree& slot(Tree* ptr) { return ptr ? *ptr : root; }

	Tree root;
	Tree* last{nullptr};  // the slot of the last operand
	Tree* undo{nullptr};  // where the trailing run of empty operands began
	bool trailing{false}; // the last operand is empty (after a non-empty one)
	bool all_empty;
};

// A term being parsed: the top-level query or the inside of a group. Its
// chains, when started, are on top of Parser::chains (the term's below its
// current factor's) while it is the innermost level.
struct Level {
	// Made in place on the stack: copying a fresh one would read back
	// its bytes before their stores are done.
	Level(size_t pos, size_t n) : open_pos{pos}, nots{n} {}

	size_t open_pos;             // the position of the group's '('
	size_t nots;                 // the nots that stand before the group
	Node::Type next_op{Node::Type::Invalid}; // joins the term's next factor
	bool term_started{false};
	bool factor_started{false};
};

struct Parser {
	Parser(TokenReader& t, ProcPtr p, WarningVec& w, size_t query_length)
		: tokens{t}, proc{p.get()}, warnings{w}, budget{query_length}
	{
	}

	Tree query();

private:
	bool unit_or_group();
	bool factor_goes_on();
	bool term_goes_on();
	void close_group(const Level& level);

	void add_unit(Tree&& unit);
	void end_factor();
	void end_group();
	Tree finish_chain();

	TokenReader& tokens;
	const ProcIface* proc; // the caller's, one load nearer than through ProcPtr
	WarningVec& warnings;
	PatternBudget budget; // the query's, for all its patterns

	InlineStack<Level> level_stack;
	InlineStack<Chain> chain_stack;
	InlineStack<Level>::Vector& levels{level_stack.items};
	InlineStack<Chain>::Vector& chains{chain_stack.items};
};

} // namespace

// The unit joins the current factor of the innermost level.
void
Parser::add_unit(Tree&& unit)
{
	auto& level = levels.back();
	if (!level.factor_started) {
		chains.emplace_back(std::move(unit));
		level.factor_started = true;
	} else
		chains.back().add(Node::Type::OpAnd, std::move(unit));
}

// The current factor of the innermost level is done: it joins the level's
// term.
void
Parser::end_factor()
{
	auto& level = levels.back();
	level.factor_started = false;
	if (!level.term_started) {
		chains.back().restart(0); // the factor's chain goes on as the term's
		level.term_started = true;
		return;
	}
	Tree factor{finish_chain()};
	chains.back().add(level.next_op, std::move(factor));
}

// The term of the innermost group is done: under the nots before its '(',
// it becomes a unit of the level around it.
void
Parser::end_group()
{
	const Level level{levels.back()};
	levels.pop_back();
	close_group(level);

	auto& outer = levels.back();
	if (!outer.factor_started) {
		chains.back().restart(level.nots); // the term's chain goes on
		outer.factor_started = true;
		return;
	}
	Tree term{finish_chain()};
	negate(term, level.nots);
	chains.back().add(Node::Type::OpAnd, std::move(term));
}

Tree
Parser::finish_chain()
{
	Tree tree{chains.back().finish()};
	chains.pop_back();
	return tree;
}

// Reads the nots before a unit and then either the unit, added to the
// current factor, or a group's '(', which opens a level (false).
bool
Parser::unit_or_group()
{
	size_t nots{0};
	while (front_is(tokens, Token::Type::Not)) {
		tokens.pop_front();
		++nots;
	}

	if (tokens.empty()) {
		warnings.emplace_back(0, "expected: unit");
		Tree unit{empty()};
		negate(unit, nots);
		add_unit(std::move(unit));
		return true;
	}

	if (front_is(tokens, Token::Type::Open)) {
		levels.emplace_back(look_ahead(tokens).pos, nots);
		tokens.pop_front();
		return false;
	}

	Tree unit{data(tokens, proc, warnings, budget)};
	negate(unit, nots);
	add_unit(std::move(unit));
	return true;
}

// After a unit: whether another unit of the same factor follows.
bool
Parser::factor_goes_on()
{
	if (tokens.empty())
		return false;
	switch (tokens.front().type) {
	case Token::Type::And:
		tokens.pop_front();
		return true;
	case Token::Type::Data:
	case Token::Type::Open:
	case Token::Type::Not:
		return true; // an implied and
	default:
		return false;
	}
}

// After a factor: whether another factor of the same term follows.
bool
Parser::term_goes_on()
{
	if (tokens.empty())
		return false;
	const auto& token = tokens.front();
	switch (token.type) {
	case Token::Type::Or:
	case Token::Type::Xor:
		levels.back().next_op = token.type == Token::Type::Or
		                            ? Node::Type::OpOr
		                            : Node::Type::OpXor;
		tokens.pop_front();
		return true;
	case Token::Type::Close:
		return false;
	default:
		warnings.emplace_back(token.pos, "expected OR|XOR");
		return false;
	}
}

void
Parser::close_group(const Level& level)
{
	if (tokens.empty())
		warnings.emplace_back(level.open_pos, "expected: ')'");
	else if (front_is(tokens, Token::Type::Close))
		tokens.pop_front();
	else {
		const auto& token = tokens.front();
		warnings.emplace_back(token.pos,
		                      "expected: ')' but got " + std::string{token.str});
	}
}

Tree
Parser::query()
{
	if (tokens.empty())
		return empty();

	levels.emplace_back(0, 0);
	for (;;) {
		// Every turn consumes a token or ends a level, so this ends.
		if (!unit_or_group())
			continue;

		for (;;) {
			if (factor_goes_on())
				break;
			end_factor();
			if (term_goes_on())
				break;
			if (levels.size() == 1)
				return finish_chain(); // tokens after the query are ignored
			end_group();
		}
	}
}

Tree
Vek::parse(const std::string& expr, WarningVec& warnings, ProcPtr proc)
{
	try {
		// Read as the parser goes: tokens after the query are never made.
		TokenReader tokens{expr};
		return Parser{tokens, proc, warnings, expr.size()}.query();
	} catch (const std::runtime_error& re) {
		std::cerr << re.what() << std::endl;
		return empty();
	}
}
