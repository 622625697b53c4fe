// The tree is built into json-glib's builder by the one non-recursive walk;
// json-glib itself writes and frees nested values by recursion, so below
// MaxJsonDepth a subtree is given as its text form instead of as objects.
#include "vek-query-json.hh"

#include <sstream>

#include <json-glib/json-glib.h>

#include "vek-tokenizer.hh"

using namespace Vek;
using namespace VekQuery;

namespace {

// Each level of a tree takes two levels of JSON (a node and its children).
// 400 levels keep within the 1000 that common readers take (Python's json
// among them) and within a few hundred kilobytes of json-glib's stack.
constexpr size_t MaxJsonDepth = 400;

// JSON text is UTF-8: a byte that is not (a NUL among them) becomes U+FFFD.
void
add_string(JsonBuilder* builder, const std::string& text)
{
	if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
		json_builder_add_string_value(builder, text.c_str());
		return;
	}
	g_autofree gchar* valid = g_utf8_make_valid(text.data(),
	                                            static_cast<gssize>(text.size()));
	json_builder_add_string_value(builder, valid);
}

void
add_member(JsonBuilder* builder, const char* name, const std::string& text)
{
	json_builder_set_member_name(builder, name);
	add_string(builder, text);
}

void
add_member(JsonBuilder* builder, const char* name, gint64 number)
{
	json_builder_set_member_name(builder, name);
	json_builder_add_int_value(builder, number);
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
add_node(JsonBuilder* builder, const Node& node)
{
	add_member(builder, "type",
	           node.type == Node::Type::Empty ? "empty" : Node::type_name(node.type));
	if (!node.data)
		return;
	add_member(builder, "field", node.data->field);
	add_member(builder, "prefix", node.data->prefix);
	add_member(builder, "id", node.data->id);
	switch (node.data->type) {
	case Data::Type::Value: {
		const auto& value = static_cast<const Value&>(*node.data);
		add_member(builder, "value", utf8_flatten(value.value));
		json_builder_set_member_name(builder, "phrase");
		json_builder_add_boolean_value(builder, value.phrase);
		break;
	}
	case Data::Type::Range: {
		const auto& range = static_cast<const Vek::Range&>(*node.data);
		add_member(builder, "lower", range.lower);
		add_member(builder, "upper", range.upper);
		break;
	}
	}
}

// {"type", data members, "children": [...]} for each node down to
// MaxJsonDepth, and {"text": text form} for a subtree with children there.
void
add_tree(JsonBuilder* builder, const Tree& root)
{
	const auto as_objects = [](const Tree& tree, size_t depth) {
		return depth < MaxJsonDepth || (depth == MaxJsonDepth && tree.children.empty());
	};
	walk(
		root,
		[&](const Tree& tree, size_t depth) {
			if (depth == MaxJsonDepth && !tree.children.empty()) {
				json_builder_begin_object(builder);
				add_member(builder, "text", text_form(tree));
				json_builder_end_object(builder);
			}
			if (!as_objects(tree, depth))
				return;
			json_builder_begin_object(builder);
			add_node(builder, tree.node);
			if (!tree.children.empty()) {
				json_builder_set_member_name(builder, "children");
				json_builder_begin_array(builder);
			}
		},
		[&](const Tree& tree, size_t depth) {
			if (!as_objects(tree, depth))
				return;
			if (!tree.children.empty())
				json_builder_end_array(builder);
			json_builder_end_object(builder);
		});
}

void
add_warnings(JsonBuilder* builder, const WarningVec& warnings)
{
	json_builder_set_member_name(builder, "warnings");
	json_builder_begin_array(builder);
	for (const auto& warning : warnings) {
		json_builder_begin_object(builder);
		add_member(builder, "pos", static_cast<gint64>(warning.pos));
		add_member(builder, "message", warning.msg);
		json_builder_end_object(builder);
	}
	json_builder_end_array(builder);
}

void
add_notes(JsonBuilder* builder, const StringVec& notes)
{
	json_builder_set_member_name(builder, "notes");
	json_builder_begin_array(builder);
	for (const auto& note : notes)
		add_string(builder, note);
	json_builder_end_array(builder);
}

void
add_tokens(JsonBuilder* builder, const std::string& query)
{
	json_builder_set_member_name(builder, "tokens");
	json_builder_begin_array(builder);
	for (const auto& token : tokenize(query)) {
		json_builder_begin_object(builder);
		add_member(builder, "pos", static_cast<gint64>(token.pos));
		add_member(builder, "type", Token::type_name(token.type));
		add_member(builder, "text", token.str);
		json_builder_end_object(builder);
	}
	json_builder_end_array(builder);
}

// The builder's object, then a line feed.
void
write_built(std::ostream& os, JsonBuilder* builder, bool pretty)
{
	g_autoptr(JsonNode) root = json_builder_get_root(builder);
	g_autoptr(JsonGenerator) generator = json_generator_new();
	json_generator_set_pretty(generator, pretty);
	json_generator_set_root(generator, root);
	gsize length{0};
	g_autofree gchar* text = json_generator_to_data(generator, &length);
	os.write(text, static_cast<std::streamsize>(length));
	os << '\n';
}

} // namespace

void
VekQuery::write_json(std::ostream& os, const std::string& query,
                     const Outcome& outcome, bool pretty)
{
	g_autoptr(JsonBuilder) builder = json_builder_new();
	json_builder_begin_object(builder);
	add_member(builder, "query", query);
	json_builder_set_member_name(builder, "tree");
	if (outcome.tree)
		add_tree(builder, *outcome.tree);
	else {
		json_builder_add_null_value(builder);
		add_member(builder, "error", outcome.error);
	}
	add_warnings(builder, outcome.warnings);
	add_notes(builder, outcome.notes);
	json_builder_end_object(builder);
	write_built(os, builder, pretty);
}

void
VekQuery::write_json_tokens(std::ostream& os, const std::string& query)
{
	g_autoptr(JsonBuilder) builder = json_builder_new();
	json_builder_begin_object(builder);
	add_member(builder, "query", query);
	add_tokens(builder, query);
	json_builder_end_object(builder);
	write_built(os, builder, false);
}
