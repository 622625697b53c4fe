// vek-query's JSON says what its text form says: for a large set of
// generated queries, with each processor, every JSON line is a valid object
// from which the text form of the same query is rebuilt. And every kind of
// character in a query comes out as JSON that a strict reader takes.
#include <string>
#include <vector>

#include <glib.h>
#include <json-glib/json-glib.h>

#include "test-strict-json.hh"
#include "test-support.hh"
#include "test-vek-query-run.hh"
#include "vek-utils.hh"

using namespace VekQueryTest;
using Vek::add_rows;

namespace {

// Enough queries that every piece meets every other in many orders, while
// each run stays well under a second.
constexpr size_t QueryCount = 3000;
constexpr size_t MaxPieces = 12;
constexpr size_t DeepLevels = 1000;
// Fixed, so that a failure comes back on the next run.
constexpr guint32 Seed = 20261220;

// Words, operators, fields, ranges, patterns and bytes of every kind the
// front end treats apart; each bound of the mail processor's kinds that
// makes a note; text that is no UTF-8. No date bound ends in a digit, so
// that no piece after it makes an age of it, which the two runs would read
// at different moments.
constexpr const char* Pieces[] = {
	"a", "foo", "AND", "or", "xor", "not", "Not", "(", ")", "\"a b\"", "\"and\"",
	"a\\ b", "a\\\\b", "\"", "\\", "subject:Hi", "from:alice", "Body:x", "flag:new",
	"foo:bar", ":x", "x:", "a:b:c", "range:b..a", "range:..z", "date:2020..2021-06",
	"date:yesterday", "date:202013", "date:2021..foo", "size:1.5m", "size:..10k",
	"size:>1g", "/ab+c/", "/[/", "/x/", "/", "\t", "\x01", "Mötørhęåđ", "é", "ﬁ",
	"日本", "\xff", "a\xc3", "\xe2\x82",
};

std::string
generated_queries()
{
	g_autoptr(GRand) rand = g_rand_new_with_seed(Seed);
	std::string input;
	for (size_t i = 0; i < QueryCount; ++i) {
		const auto pieces = g_rand_int_range(rand, 0, MaxPieces + 1);
		for (gint32 piece = 0; piece < pieces; ++piece) {
			if (piece > 0 && g_rand_boolean(rand))
				input += ' ';
			input += Pieces[g_rand_int_range(rand, 0, G_N_ELEMENTS(Pieces))];
		}
		input += '\n';
	}
	// Deeper than the JSON form nests its objects (400 levels): a chain of
	// nots, and a right-nested chain of groups.
	for (size_t i = 0; i < DeepLevels; ++i)
		input += "not ";
	input += "a\n";
	for (size_t i = 0; i < DeepLevels; ++i)
		input += "(a or b) ";
	input += '\n';
	return input;
}

std::vector<std::string>
lines_of(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start{0};
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
		lines.push_back(text.substr(start, end - start));
	return lines;
}

// The text form's lines, one string for each query: the tree (or error)
// line and the warning and note lines after it.
std::vector<std::string>
answers_of(const std::string& text)
{
	std::vector<std::string> answers;
	for (const auto& line : lines_of(text)) {
		const bool starts = line.rfind("warning: ", 0) != 0 && line.rfind("note: ", 0) != 0;
		if (starts || answers.empty())
			answers.emplace_back();
		answers.back() += line + '\n';
	}
	return answers;
}

std::string
valid_utf8(const std::string& text)
{
	g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
	return valid;
}

std::string
member_text(JsonObject* object, const char* name)
{
	return json_object_get_string_member(object, name);
}

// ` "field" "value" (ph)` or ` "field" "lower" "upper"`, as the text form
// writes a leaf's data.
std::string
data_text(JsonObject* node)
{
	std::string text;
	if (!json_object_has_member(node, "field"))
		return text;
	text += ' ' + Vek::quote(member_text(node, "field"));
	if (json_object_has_member(node, "value")) {
		text += ' ' + Vek::quote(member_text(node, "value"));
		if (json_object_get_boolean_member(node, "phrase"))
			text += " (ph)";
	} else
		text += ' ' + Vek::quote(member_text(node, "lower")) + ' ' +
		        Vek::quote(member_text(node, "upper"));
	return text;
}

// The text form of the tree that root stands for, walked on a stack: a node
// is visited when entered, and once more (done) to close it.
std::string
tree_text(JsonNode* root)
{
	struct Visit {
		JsonObject* node;
		bool done;
	};
	std::vector<Visit> visits{{json_node_get_object(root), false}};
	std::string text;
	while (!visits.empty()) {
		const auto visit = visits.back();
		visits.pop_back();
		if (visit.done) {
			text += ')';
			continue;
		}
		if (json_object_has_member(visit.node, "text")) { // below the nesting bound
			text += member_text(visit.node, "text");
			continue;
		}
		const auto type{member_text(visit.node, "type")};
		text += '(' + (type == "empty" ? "" : type) + data_text(visit.node);
		visits.push_back({visit.node, true});
		if (!json_object_has_member(visit.node, "children"))
			continue;
		JsonArray* children = json_object_get_array_member(visit.node, "children");
		for (guint i = json_array_get_length(children); i-- > 0;)
			visits.push_back({json_array_get_object_element(children, i), false});
	}
	return text;
}

// The text form's lines for one JSON object.
std::string
answer_from_json(JsonObject* object)
{
	std::string answer;
	JsonNode* tree = json_object_get_member(object, "tree");
	if (JSON_NODE_HOLDS_NULL(tree))
		answer += "error: " + member_text(object, "error") + '\n';
	else
		answer += tree_text(tree) + '\n';
	JsonArray* warnings = json_object_get_array_member(object, "warnings");
	for (guint i = 0; i < json_array_get_length(warnings); ++i) {
		JsonObject* warning = json_array_get_object_element(warnings, i);
		answer += "warning: " +
		          std::to_string(json_object_get_int_member(warning, "pos")) + ": " +
		          member_text(warning, "message") + '\n';
	}
	JsonArray* notes = json_object_get_array_member(object, "notes");
	for (guint i = 0; i < json_array_get_length(notes); ++i)
		answer += "note: " + std::string{json_array_get_string_element(notes, i)} + '\n';
	return answer;
}

struct ProcRow {
	const char* name; // the processor
};

const ProcRow proc_rows[] = {{"check"}, {"mail"}, {"none"}};

void
test_same_as_text(gconstpointer data)
{
	const auto& row = *static_cast<const ProcRow*>(data);
	const auto input{generated_queries()};
	const auto queries{lines_of(input)};
	const Env utc{"TZ=UTC"};
	const auto text{run({"-P", row.name}, input, utc)};
	const auto json{run({"-P", row.name, "--format=json"}, input, utc)};
	g_assert_cmpint(text.status, ==, json.status);

	const auto answers{answers_of(text.out)};
	const auto objects{lines_of(json.out)};
	g_assert_cmpuint(answers.size(), ==, queries.size());
	g_assert_cmpuint(objects.size(), ==, queries.size());
	g_autoptr(JsonParser) parser = json_parser_new();
	for (size_t i = 0; i < queries.size(); ++i) {
		GError* error{nullptr};
		json_parser_load_from_data(parser, objects[i].c_str(),
		                           static_cast<gssize>(objects[i].size()), &error);
		if (error)
			g_error("query %zu (%s): %s: %s", i + 1, queries[i].c_str(),
			        error->message, objects[i].c_str());
		JsonObject* object = json_node_get_object(json_parser_get_root(parser));
		const auto query{member_text(object, "query")};
		const auto typed{valid_utf8(queries[i])};
		g_assert_cmpstr(query.c_str(), ==, typed.c_str());
		const auto from_json{answer_from_json(object)};
		const auto from_text{valid_utf8(answers[i])};
		g_assert_cmpstr(from_json.c_str(), ==, from_text.c_str());
	}
}

struct CharsRow {
	const char* name;
	std::string query;
	// The query as the JSON gives it back.
	std::string read;
};

// Each byte from 0x01 to 0x1f, but the line feed that ends the query.
std::string
c0_controls()
{
	std::string text;
	for (char c = 0x01; c < 0x20; ++c)
		if (c != '\n')
			text += c;
	return text;
}

const CharsRow chars_rows[] = {
	{"c0", "a" + c0_controls() + "b", "a" + c0_controls() + "b"},
	{"nul", std::string{"a\0b", 3}, std::string{"a\0b", 3}},
	{"del",
         "a\x7f"
         "b",
         "a\x7f"
         "b"},
	{"c1", "a\u0080\u0085\u009b[1m\u009f b", "a\u0080\u0085\u009b[1m\u009f b"},
	{"after-c1", "\u00a0\u00ff", "\u00a0\u00ff"},
	{"separators", "a\u2028b\u2029c", "a\u2028b\u2029c"},
	{"noncharacters", "\ufffe \uffff \U0010ffff", "\ufffe \uffff \U0010ffff"},
	{"astral", "\U0001F600 \U00020000", "\U0001F600 \U00020000"},
	// Each byte that is not UTF-8 is read as U+FFFD.
	{"invalid", "\xff \xc3 \xe2\x82 \xed\xa0\x80 \xc0\xaf \xc2",
         "\ufffd \ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd \ufffd"},
};

// The query's JSON, tree and tokens, and the pretty form, holds no raw
// control character or invalid byte, and python3's strict reader gives the
// query back from both one-line forms.
void
test_strict(gconstpointer data)
{
	const auto& row = *static_cast<const CharsRow*>(data);
	const auto input = row.query + '\n';
	std::string lines;
	for (const auto& args : {std::vector<std::string>{"--format=json"},
	                         std::vector<std::string>{"--format=json", "--tokens"},
	                         std::vector<std::string>{"--format=json", "--pretty"}}) {
		const auto result = run(args, input);
		g_assert_cmpint(result.status, ==, ExitOk);
		g_assert_true(VekTest::only_safe_bytes(result.out));
		if (args.back() != "--pretty")
			lines += result.out;
	}
	std::vector<std::string> queries;
	if (!VekTest::strict_json_strings(lines, "query", queries))
		return;
	g_assert_cmpuint(queries.size(), ==, 2);
	for (const auto& query : queries)
		g_assert_true(query == row.read);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/vek-query/json/same-as-text", proc_rows, test_same_as_text);
	add_rows("/vek-query/json/strict", chars_rows, test_strict);
	return g_test_run();
}
