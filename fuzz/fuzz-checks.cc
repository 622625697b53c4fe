#include "fuzz-checks.hh"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "test-frontend.hh"
#include "vek-utils.hh"

using namespace Vek;

void
Fuzz::check(bool ok, const char* what)
{
	if (ok)
		return;
	std::cerr << "fuzz check failed: " << what << std::endl;
	std::abort();
}

std::string
Fuzz::as_string(const uint8_t* data, size_t size)
{
	return std::string{reinterpret_cast<const char*>(data), size};
}

// Times and sizes are stored as this many digits, so that they sort as text.
static constexpr size_t FixedWidth = 10;

bool
Fuzz::is_fixed_width(const std::string& str)
{
	if (str.size() != FixedWidth)
		return false;
	for (const char c : str)
		if (!g_ascii_isdigit(c))
			return false;
	return true;
}

// Whether every child after the first is a real operand: the parser drops an
// empty right operand but keeps an empty left one.
static bool
only_first_may_be_empty(const Tree& tree)
{
	for (size_t i = 1; i < tree.children.size(); ++i)
		if (tree.children[i].empty())
			return false;
	return true;
}

static bool
has_data(const Tree& tree, Data::Type type)
{
	return tree.node.data && tree.node.data->type == type;
}

// The nodes that the parser builds, each with its data and its number of
// children.
static void
check_node(const Tree& tree)
{
	using Fuzz::check;
	const auto& node = tree.node;
	const auto children = tree.children.size();
	switch (node.type) {
	case Node::Type::Empty:
		check(!node.data && children == 0, "the empty tree has no data, no children");
		break;
	case Node::Type::OpAnd:
	case Node::Type::OpXor:
		check(!node.data && children == 2 && only_first_may_be_empty(tree),
		      "and/xor join two operands, the right one not empty");
		break;
	case Node::Type::OpOr: // two operands, or one child per field or match
		check(!node.data && children >= 1 && only_first_may_be_empty(tree),
		      "or has children, only the first may be empty");
		break;
	case Node::Type::OpNot:
		check(!node.data && children == 1, "not has one operand");
		break;
	case Node::Type::Value:
		check(has_data(tree, Data::Type::Value) && children == 0,
		      "a value leaf has value data");
		break;
	case Node::Type::Range:
		check(has_data(tree, Data::Type::Range) && children == 0,
		      "a range leaf has range data");
		break;
	default:
		check(false, "the parser builds no andnot or invalid nodes");
	}
}

static void
check_range_order(const Tree& tree)
{
	if (tree.node.type != Node::Type::Range)
		return;
	const auto& range = static_cast<const Range&>(*tree.node.data);
	Fuzz::check(range.lower <= range.upper, "a range's lower bound is not above its upper");
}

// The text form is one parenthesised tree: it starts with "(", and outside
// quoted strings (where a backslash escapes) its parentheses balance and
// close only at the very end.
static void
check_text_form(const std::string& text)
{
	using Fuzz::check;
	check(!text.empty() && text.front() == '(', "the text form starts with '('");
	size_t depth{0};
	bool quoted{false}, escaped{false};
	for (size_t i = 0; i != text.size(); ++i) {
		const char c = text[i];
		if (quoted) {
			if (escaped)
				escaped = false;
			else if (c == '\\')
				escaped = true;
			else if (c == '"')
				quoted = false;
			continue;
		}
		if (c == '"')
			quoted = true;
		else if (c == '(')
			++depth;
		else if (c == ')') {
			check(depth > 0, "a ')' of the text form closes an open '('");
			--depth;
			check(depth > 0 || i + 1 == text.size(),
			      "the text form's first '(' closes at its end");
		}
	}
	check(!quoted && depth == 0, "the text form's quotes and parentheses close");
}

// The messages that reach parse's caller; "expected OR|XOR" and "expected:
// ')' but got" need tokens that the tokenizer never makes.
static bool
is_parse_message(const std::string& msg, bool invalid_fields)
{
	static const char* const messages[] = {
		"expected: unit", "expected: value", "expected: ')'", "invalid regexp",
	};
	for (const auto* known : messages)
		if (msg == known)
			return true;
	return invalid_fields && g_str_has_prefix(msg.c_str(), "invalid field '") &&
	       g_str_has_suffix(msg.c_str(), "'");
}

static void
check_warnings(const WarningVec& warnings, size_t clean_length, bool invalid_fields)
{
	using Fuzz::check;
	for (const auto& warning : warnings) {
		check(warning.pos <= clean_length, "a warning lies within the cleaned query");
		check(is_parse_message(warning.msg, invalid_fields), "a warning has a known message");
		check(warning.msg != "expected: unit" || warning.pos == 0,
		      "a missing unit is reported at 0");
	}
}

namespace {
// Sends std::cerr into a string for as long as it lives.
class CerrCapture {
public:
	CerrCapture() : saved_{std::cerr.rdbuf(captured_.rdbuf())} {}
	~CerrCapture() { std::cerr.rdbuf(saved_); }
	std::string text() const { return captured_.str(); }

private:
	std::ostringstream captured_;
	std::streambuf* saved_;
};
} // namespace

Fuzz::Parsed
Fuzz::parse_checked(const std::string& query, ProcPtr proc, const Expect& expect, Tree* kept)
{
	WarningVec warnings;
	CerrCapture errors;
	auto tree{parse(query, warnings, proc)};

	walk(tree, [&](const Tree& subtree, size_t) {
		check_node(subtree);
		if (expect.ordered_ranges)
			check_range_order(subtree);
	});
	const auto text{text_of(tree)};
	check_text_form(text);
	check_warnings(warnings, utf8_clean(query).size(), expect.invalid_fields);
	Parsed parsed{text, text_of(warnings), errors.text()};
	if (kept)
		*kept = std::move(tree);
	return parsed;
}

static std::vector<std::string> logged;

static void
record_log(const char* domain, GLogLevelFlags, const char* message, gpointer)
{
	logged.push_back(std::string{domain ? domain : ""} + ": " + message);
}

void
Fuzz::capture_logs()
{
	g_log_set_default_handler(record_log, nullptr);
}

std::vector<std::string>
Fuzz::take_logs()
{
	auto taken{std::move(logged)};
	logged.clear(); // a moved-from vector need not be empty
	return taken;
}
