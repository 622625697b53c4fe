// Each form is written straight into the stream, and no tree is walked by
// recursion: a query can nest a million levels deep.
#include "vek-query-forms.hh"

#include <algorithm>
#include <string_view>
#include <vector>

#include <glib.h>

#include "utils/vek-utils.hh"
#include "vek-cli-carets.hh"
#include "vek-query-bounds.hh"
#include "vek-query-json.hh"
#include "vek-query-outcome.hh"
#include "vek-tokenizer.hh"

using namespace Vek;
using namespace VekQuery;

namespace {

// Deeper nodes of the pretty form are not indented further but tagged with
// their depth: indenting each of a million levels by its depth would write
// the square of that in blanks. Thirty levels of two blanks leave most of an
// 80-column line for the node.
constexpr size_t MaxIndentLevels = 30;
constexpr std::string_view IndentStep = "  ";

// The empty tree's line in the pretty form, as its text form writes it.
constexpr std::string_view EmptyTreeText = "()";

void
write_error(std::ostream& os, const std::string& msg)
{
	os << "error: " << msg << '\n';
}

void
write_notes(std::ostream& os, const StringVec& notes)
{
	for (const auto& note : notes)
		os << "note: " << note << '\n';
}

void
write_machine(std::ostream& os, const Outcome& outcome)
{
	if (outcome.tree)
		os << *outcome.tree << '\n';
	else
		write_error(os, outcome.error);
	for (const auto& warning : outcome.warnings)
		os << VekCli::warning_text(warning) << '\n';
	write_notes(os, outcome.notes);
}

void
write_tokens(std::ostream& os, const std::string& query)
{
	for (const auto& token : tokenize(query))
		os << token.pos << ' ' << Token::type_name(token.type) << ' '
		   << token.str << '\n';
	os << '\n';
}

void
write_indent(std::ostream& os, size_t depth)
{
	for (size_t level = 0; level < std::min(depth, MaxIndentLevels); ++level)
		os << IndentStep;
	if (depth > MaxIndentLevels)
		os << '[' << depth << "] ";
}

// A range's bounds as people read them, after its node: " (LOWER .. UPPER)".
void
write_shown_bounds(std::ostream& os, const Node& node, BoundsFunc bounds_of)
{
	if (!node.data || node.data->type != Data::Type::Range)
		return;
	const auto& range = static_cast<const Vek::Range&>(*node.data);
	const auto shown{shown_bounds(bounds_of(range.field), range.lower, range.upper)};
	if (!shown.empty())
		os << " (" << shown << ')';
}

// One node per line, each child below its parent and indented one step
// further.
void
write_tree_lines(std::ostream& os, const Tree& root, BoundsFunc bounds_of)
{
	walk(root, [&](const Tree& tree, size_t depth) {
		write_indent(os, depth);
		if (tree.empty())
			os << EmptyTreeText;
		else
			os << tree.node;
		write_shown_bounds(os, tree.node, bounds_of);
		os << '\n';
	});
}

// The query as the tokenizer sees it, so that positions line up with it.
void
write_pretty(std::ostream& os, const std::string& query, const Outcome& outcome,
             BoundsFunc bounds_of)
{
	VekCli::write_query_carets(os, query, outcome.warnings);
	write_notes(os, outcome.notes);
	if (outcome.tree)
		write_tree_lines(os, *outcome.tree, bounds_of);
	else
		write_error(os, outcome.error);
	os << '\n';
}

} // namespace

bool
VekQuery::show_query(std::ostream& os, const Show& show, const std::string& query)
{
	const bool json{show.format == Format::Json};
	const bool pretty{show.form == Form::Pretty};
	if (show.form == Form::Tokens) {
		if (json)
			write_json_tokens(os, query);
		else
			write_tokens(os, query);
		return true;
	}

	const auto outcome{parse_query(query, show.proc.proc, show.notes)};
	if (json)
		write_json(os, query, outcome, pretty);
	else if (pretty)
		write_pretty(os, query, outcome, show.proc.bounds_of);
	else
		write_machine(os, outcome);
	return outcome.tree.has_value();
}
