// The JSON that vek find writes: strings escaped as its output always had
// them (every control character and DEL, nothing else), checked by rows and
// by reading every code point back with json-glib; and the commas and
// brackets of nested values.
#include <cstring>
#include <string>

#include <glib.h>
#include <json-glib/json-glib.h>

#include "test-support.hh"
#include "vek-json.hh"

using namespace VekJson;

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
	// Everything from U+0080 on goes out as UTF-8
	{"c1-control", "\u0085", "\"\u0085\""},
	{"line-separators", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
	{"non-ascii", "caf\u00e9 \u65e5\u672c \U0001F600 \ufeff", "\"caf\u00e9 \u65e5\u672c \U0001F600 \ufeff\""},
	// Not UTF-8: passed on, for the caller to mend first
	{"invalid-bytes", "\xff\xfe\xc3", "\"\xff\xfe\xc3\""},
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

// Every code point but NUL in one string, written and read back whole, with
// no byte in the JSON that a strict reader refuses.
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
	std::string json;
	append_string(json, text);
	for (const char byte : json)
		g_assert_cmpint(static_cast<unsigned char>(byte), >=, 0x20);
	g_assert_null(memchr(json.data(), 0x7f, json.size()));

	g_autoptr(JsonParser) parser = json_parser_new();
	g_autoptr(GError) err = nullptr;
	const std::string array = "[" + json + "]";
	g_assert_true(json_parser_load_from_data(parser, array.c_str(),
	                                         static_cast<gssize>(array.size()), &err));
	g_assert_no_error(err);
	const char* back = json_array_get_string_element(
		json_node_get_array(json_parser_get_root(parser)), 0);
	g_assert_true(back == text);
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

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/json/escape", escape_rows, test_escape);
	g_test_add_func("/json/every-code-point", test_every_code_point);
	g_test_add_func("/json/nesting", test_nesting);
	return g_test_run();
}
