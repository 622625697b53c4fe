// The tree is written by the one non-recursive walk. Below MaxJsonDepth a
// subtree is given as its text form instead of as objects, for the readers
// that nest by recursion.
#include "vek-query-json.hh"

#include <sstream>

#include "vek-cli-json.hh"
#include "vek-tokenizer.hh"

using namespace Vek;
using namespace VekQuery;
using VekCli::Json::Writer;

namespace {

// Each level of a tree takes two levels of JSON (a node and its children).
// 400 levels keep within the 1000 that common readers take (Python's json
// among them).
constexpr size_t MaxJsonDepth = 400;

void
add_member(Writer& json, const char* name, const std::string& text)
{
	json.add_member(name);
	json.add_string(text);
}

void
add_member(Writer& json, const char* name, int64_t number)
{
	json.add_member(name);
	json.add_int(number);
}

std::string
text_form(const Tree& tree)
{
	std::ostringstream os;
	os << tree;
	return os.str();
}

// The node's type and data, as members of the open object. The value is
// flattened as the text form writes it.
void
add_node(Writer& json, const Node& node)
{
	add_member(json, "type",
	           node.type == Node::Type::Empty ? "empty" : Node::type_name(node.type));
	if (!node.data)
		return;
	add_member(json, "field", node.data->field);
	add_member(json, "prefix", node.data->prefix);
	add_member(json, "id", node.data->id);
	switch (node.data->type) {
	case Data::Type::Value: {
		const auto& value = static_cast<const Value&>(*node.data);
		add_member(json, "value", utf8_flatten(value.value));
		json.add_member("phrase");
		json.add_bool(value.phrase);
		break;
	}
	case Data::Type::Range: {
		const auto& range = static_cast<const Vek::Range&>(*node.data);
		add_member(json, "lower", range.lower);
		add_member(json, "upper", range.upper);
		break;
	}
	}
}

// {"type", data members, "children": [...]} for each node down to
// MaxJsonDepth, and {"text": text form} for a subtree with children there.
void
add_tree(Writer& json, const Tree& root)
{
	const auto as_objects = [](const Tree& tree, size_t depth) {
		return depth < MaxJsonDepth || (depth == MaxJsonDepth && tree.children.empty());
	};
	walk(
		root,
		[&](const Tree& tree, size_t depth) {
			if (depth == MaxJsonDepth && !tree.children.empty()) {
				json.begin_object();
				add_member(json, "text", text_form(tree));
				json.end_object();
			}
			if (!as_objects(tree, depth))
				return;
			json.begin_object();
			add_node(json, tree.node);
			if (!tree.children.empty()) {
				json.add_member("children");
				json.begin_array();
			}
		},
		[&](const Tree& tree, size_t depth) {
			if (!as_objects(tree, depth))
				return;
			if (!tree.children.empty())
				json.end_array();
			json.end_object();
		});
}

void
add_warnings(Writer& json, const WarningVec& warnings)
{
	json.add_member("warnings");
	json.begin_array();
	for (const auto& warning : warnings) {
		json.begin_object();
		add_member(json, "pos", static_cast<int64_t>(warning.pos));
		add_member(json, "message", warning.msg);
		json.end_object();
	}
	json.end_array();
}

void
add_notes(Writer& json, const StringVec& notes)
{
	json.add_member("notes");
	json.begin_array();
	for (const auto& note : notes)
		json.add_string(note);
	json.end_array();
}

void
add_tokens(Writer& json, const std::string& query)
{
	json.add_member("tokens");
	json.begin_array();
	for (const auto& token : tokenize(query)) {
		json.begin_object();
		add_member(json, "pos", static_cast<int64_t>(token.pos));
		add_member(json, "type", Token::type_name(token.type));
		add_member(json, "text", token.str);
		json.end_object();
	}
	json.end_array();
}

// The object, then a line feed.
void
write_line(std::ostream& os, std::string& text)
{
	text += '\n';
	os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

void
VekQuery::write_json(std::ostream& os, const std::string& query,
                     const Outcome& outcome, bool pretty)
{
	std::string text;
	Writer json{text, pretty};
	json.begin_object();
	add_member(json, "query", query);
	json.add_member("tree");
	if (outcome.tree)
		add_tree(json, *outcome.tree);
	else {
		json.add_null();
		add_member(json, "error", outcome.error);
	}
	add_warnings(json, outcome.warnings);
	add_notes(json, outcome.notes);
	json.end_object();
	write_line(os, text);
}

void
VekQuery::write_json_tokens(std::ostream& os, const std::string& query)
{
	std::string text;
	Writer json{text};
	json.begin_object();
	add_member(json, "query", query);
	add_tokens(json, query);
	json.end_object();
	write_line(os, text);
}
