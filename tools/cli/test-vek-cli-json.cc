// The JSON that vek find and vek-query write: strings escaped (every
// control character, C0, DEL and C1, nothing else) and mended to UTF-8,
// checked by rows and by reading every code point back with json-glib and
// with python3's strict reader; and the commas and brackets of nested
// values, compact and pretty, against json-glib's own generator.
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <json-glib/json-glib.h>

#include "test-strict-json.hh"
#include "test-support.hh"
#include "vek-cli-json.hh"

using namespace VekCli::Json;

namespace {

struct EscapeRow {
	const char* name;
	std::string text;
	const char* json;
};

const EscapeRow escape_rows[] = {
	{"empty", "", R"("")"},
	{"plain", "Quarterly report", R"("Quarterly report")"},
	// Quotes and backslashes, also first and last
	{"quote", "say \"hi\"", R"("say \"hi\"")"},
	{"quotes-at-ends", "\"x\"", R"("\"x\"")"},
	{"backslash", "C:\\dir\\", R"("C:\\dir\\")"},
	{"slash", "</script>", R"("</script>")"},
	// Control characters: five by their letters, the rest in hex
	{"short-escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
	{"hex-escapes", "\x01\x07\x0b\x0e\x1b\x1e", R"("\u0001\u0007\u000b\u000e\u001b\u001e")"},
	// Raw, strict parsers reject it.
	{"unit-separator", "a\x1f" "b", R"("a\u001fb")"},
	{"nul", std::string{"a\0b", 3}, R"("a\u0000b")"},
	{"del", "a\x7f", R"("a\u007f")"},
	{"runs-between", "ab\ncd\x01" "ef\"", R"("ab\ncd\u0001ef\"")"},
	// C1 controls, which terminals act on, first and last and between text
	{"c1-controls", "\u0080x\u0085\u009b[31m\u009f", R"("\u0080x\u0085\u009b[31m\u009f")"},
	// The rest from U+00A0 on goes out as UTF-8
	{"after-c1", "\u00a0\u00bf\u00c2", "\"\u00a0\u00bf\u00c2\""},
	{"line-separators", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
	{"non-ascii", "caf\u00e9 \u65e5\u672c \U0001F600 \ufeff", "\"caf\u00e9 \u65e5\u672c \U0001F600 \ufeff\""},
	{"noncharacters", "\ufffe\uffff\U0010ffff", "\"\ufffe\uffff\U0010ffff\""},
	// Not UTF-8: each byte becomes U+FFFD, as g_utf8_make_valid has it
	{"invalid-bytes", "\xff\xfe", "\"\ufffd\ufffd\""},
	{"cut-sequence", "a\xe2\x82", "\"a\ufffd\ufffd\""},
	{"cut-c1-lead", "a\xc2", "\"a\ufffd\""},
	{"c1-lead-then-ascii", "\xc2\x1f", "\"\ufffd\\u001f\""},
	{"overlong", "\xc0\xaf", "\"\ufffd\ufffd\""},
	{"surrogate", "\xed\xa0\x80z", "\"\ufffd\ufffd\ufffdz\""},
	{"beyond-unicode", "\xf4\x90\x80\x80", "\"\ufffd\ufffd\ufffd\ufffd\""},
	{"lone-continuation", "\x85", "\"\ufffd\""},
	{"invalid-then-escape", "\xff\"\x01", "\"\ufffd\\\"\\u0001\""},
};

void
test_escape(gconstpointer data)
{
	const auto* row = static_cast<const EscapeRow*>(data);
	// Appended after what out holds, which stays.
	std::string out{"kept"};
	append_string(out, row->text);
	const std::string expected = std::string{"kept"} + row->json;
	g_assert_cmpstr(out.c_str(), ==, expected.c_str());
}

// Every code point in one string, and every byte from 0x80 on alone (none
// is UTF-8 so), written and read back whole, with no byte in the JSON that
// a strict reader refuses: by json-glib, and by python3 strictly.
void
test_every_code_point()
{
	std::string text;
	for (gunichar c = 1; c <= 0x10ffff; ++c) {
		if (c >= 0xd800 && c <= 0xdfff)
			continue;
		char utf8[6];
		text.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
	}
	// json-glib gives C strings, which would end at a NUL: it has one alone.
	const std::string nul(1, '\0');
	std::string json;
	append_string(json, text);
	std::string nul_json;
	append_string(nul_json, nul);
	g_assert_true(VekTest::only_safe_bytes(json));
	g_assert_true(VekTest::only_safe_bytes(nul_json));

	g_autoptr(JsonParser) parser = json_parser_new();
	g_autoptr(GError) err = nullptr;
	const std::string array = "[" + json + "," + nul_json + "]";
	g_assert_true(json_parser_load_from_data(parser, array.c_str(),
	                                         static_cast<gssize>(array.size()), &err));
	g_assert_no_error(err);
	JsonArray* back = json_node_get_array(json_parser_get_root(parser));
	g_assert_true(json_array_get_string_element(back, 0) == text);
	g_assert_cmpstr(json_array_get_string_element(back, 1), ==, "");

	// Each byte from 0x80 on, alone between letters, is mended.
	std::string bytes;
	std::string mended;
	for (unsigned c = 0x80; c <= 0xff; ++c) {
		bytes += {'<', static_cast<char>(c), '>'};
		mended += "<\ufffd>";
	}
	std::string bytes_json;
	append_string(bytes_json, bytes);
	g_assert_true(VekTest::only_safe_bytes(bytes_json));

	std::vector<std::string> strings;
	if (!VekTest::strict_json_strings(json + "\n" + nul_json + "\n" + bytes_json + "\n", "",
	                                  strings))
		return;
	g_assert_cmpuint(strings.size(), ==, 3);
	g_assert_true(strings[0] == text);
	g_assert_true(strings[1] == nul);
	g_assert_cmpstr(strings[2].c_str(), ==, mended.c_str());
}

// Commas between members and elements, none after an opening bracket, and
// one after a closed object or array that another value follows.
void
test_nesting()
{
	std::string out;
	Writer json{out};
	json.begin_array();
	json.begin_object();
	json.end_object();
	json.begin_object();
	json.add_member("s");
	json.add_string("x");
	json.add_member("n");
	json.add_null();
	json.add_member("min");
	json.add_int(G_MININT64);
	json.add_member("max");
	json.add_int(G_MAXINT64);
	json.add_member("empty");
	json.begin_array();
	json.end_array();
	json.add_member("list");
	json.begin_array();
	json.add_string("p");
	json.add_int(0);
	json.end_array();
	json.add_member("q\"uoted");
	json.begin_object();
	json.add_member("k");
	json.add_int(-1);
	json.end_object();
	json.end_object();
	json.end_array();
	g_assert_cmpstr(out.c_str(), ==,
	                R"([{},{"s":"x","n":null,"min":-9223372036854775808,)"
	                R"("max":9223372036854775807,"empty":[],"list":["p",0],)"
	                R"("q\"uoted":{"k":-1}}])");
}

// One step of writing a value, taken by the writer and by json-glib's
// builder alike.
struct Step {
	enum class Kind {
		BeginObject,
		EndObject,
		BeginArray,
		EndArray,
		Member,
		String,
		Int,
		Bool,
		Null
	};
	Kind kind;
	const char* text{};
	int64_t number{};
};

using Kind = Step::Kind;

// Objects and arrays nested in each other and in themselves, arrays empty,
// with every kind of value, as vek-query's objects have them. (No object is
// empty: json-glib's pretty form filled one with blanks, and vek-query
// writes none.)
const Step steps[] = {
	{Kind::BeginObject},
	{Kind::Member, "query"},
	{Kind::String, "q \"x\" caf\u00e9\t\\"},
	{Kind::Member, "tree"},
	{Kind::BeginObject},
	{Kind::Member, "type"},
	{Kind::String, "or"},
	{Kind::Member, "children"},
	{Kind::BeginArray},
	{Kind::BeginObject},
	{Kind::Member, "id"},
	{Kind::Int, nullptr, 0},
	{Kind::Member, "phrase"},
	{Kind::Bool, nullptr, 0},
	{Kind::EndObject},
	{Kind::BeginObject},
	{Kind::Member, "children"},
	{Kind::BeginArray},
	{Kind::BeginObject},
	{Kind::Member, "in"},
	{Kind::BeginObject},
	{Kind::Member, "k"},
	{Kind::Null},
	{Kind::EndObject},
	{Kind::EndObject},
	{Kind::EndArray},
	{Kind::EndObject},
	{Kind::EndArray},
	{Kind::EndObject},
	{Kind::Member, "warnings"},
	{Kind::BeginArray},
	{Kind::EndArray},
	{Kind::Member, "notes"},
	{Kind::BeginArray},
	{Kind::String, "n1"},
	{Kind::String, ""},
	{Kind::EndArray},
	{Kind::Member, "none"},
	{Kind::Null},
	{Kind::Member, "deep"},
	{Kind::BeginArray},
	{Kind::BeginArray},
	{Kind::BeginArray},
	{Kind::EndArray},
	{Kind::EndArray},
	{Kind::BeginArray},
	{Kind::Int, nullptr, 1},
	{Kind::Int, nullptr, -2},
	{Kind::EndArray},
	{Kind::EndArray},
	{Kind::Member, "yes"},
	{Kind::Bool, nullptr, 1},
	{Kind::Member, "min"},
	{Kind::Int, nullptr, G_MININT64},
	{Kind::EndObject},
};

std::string
ours(bool pretty)
{
	std::string out;
	Writer json{out, pretty};
	for (const auto& step : steps) {
		switch (step.kind) {
		case Kind::BeginObject: json.begin_object(); break;
		case Kind::EndObject: json.end_object(); break;
		case Kind::BeginArray: json.begin_array(); break;
		case Kind::EndArray: json.end_array(); break;
		case Kind::Member: json.add_member(step.text); break;
		case Kind::String: json.add_string(step.text); break;
		case Kind::Int: json.add_int(step.number); break;
		case Kind::Bool: json.add_bool(step.number != 0); break;
		case Kind::Null: json.add_null(); break;
		}
	}
	return out;
}

std::string
json_glibs(bool pretty)
{
	g_autoptr(JsonBuilder) builder = json_builder_new();
	for (const auto& step : steps) {
		switch (step.kind) {
		case Kind::BeginObject: json_builder_begin_object(builder); break;
		case Kind::EndObject: json_builder_end_object(builder); break;
		case Kind::BeginArray: json_builder_begin_array(builder); break;
		case Kind::EndArray: json_builder_end_array(builder); break;
		case Kind::Member: json_builder_set_member_name(builder, step.text); break;
		case Kind::String: json_builder_add_string_value(builder, step.text); break;
		case Kind::Int: json_builder_add_int_value(builder, step.number); break;
		case Kind::Bool: json_builder_add_boolean_value(builder, step.number != 0); break;
		case Kind::Null: json_builder_add_null_value(builder); break;
		}
	}
	g_autoptr(JsonNode) root = json_builder_get_root(builder);
	g_autoptr(JsonGenerator) generator = json_generator_new();
	json_generator_set_pretty(generator, pretty);
	json_generator_set_root(generator, root);
	g_autofree gchar* text = json_generator_to_data(generator, nullptr);
	return text;
}

struct FormRow {
	const char* name;
	bool pretty;
};

const FormRow form_rows[] = {{"compact", false}, {"pretty", true}};

// The forms that vek-query wrote with json-glib, byte for byte, for text
// that json-glib escapes as the writer does.
void
test_like_json_glib(gconstpointer data)
{
	const auto& row = *static_cast<const FormRow*>(data);
	const auto got = ours(row.pretty);
	const auto expected = json_glibs(row.pretty);
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/json/escape", escape_rows, test_escape);
	g_test_add_func("/json/every-code-point", test_every_code_point);
	g_test_add_func("/json/nesting", test_nesting);
	Vek::add_rows("/json/like-json-glib", form_rows, test_like_json_glib);
	return g_test_run();
}
