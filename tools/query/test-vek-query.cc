// Tests of vek-query from outside: each case runs the program (its path is
// in VEK_QUERY) with arguments and standard input, and checks what it writes
// and its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <glib-unix.h>

#include "test-support.hh"
#include "test-vek-query-run.hh"

using namespace std::string_literals;
using namespace VekQueryTest;
using Vek::add_rows;

namespace {

// The depth from which the pretty form stops indenting and tags the depth.
constexpr size_t MaxIndentLevels = 30;

/* Output rows: the exact standard output and standard error, and the exit
 * status. */

// Absolute dates read as UTC here, unless a row sets TZ.
const Env Utc{"TZ=UTC"};

// A row is an aggregate filled in member order, so one that sets env must also write err, as the
// Europe/Berlin row does with "". Rows that end after status expect an empty standard error and
// run with TZ=UTC.
struct OutputRow {
	// The whole test path, "/vek-query/" included; main cuts that prefix off before it registers
	// the row.
	const char* path;
	std::vector<std::string> args;
	std::string input; // standard input
	// Compared after the parser's source line has been masked, so an internal error is written
	// here as "error: N: BUG: " and not with a number.
	std::string out;
	int status;
	std::string err{};
	// A row's own env replaces the default and is not added to it: the {"LC_ALL=C"} row runs
	// without the TZ=UTC setting. A row with absolute dates that sets env must therefore name its
	// time zone as well.
	Env env{Utc};
};

// Input that holds a NUL needs the s suffix, since a std::string made from a plain literal would
// end at the first NUL. Warning positions count bytes up to the end of the token: in "é or )" the
// é takes 2, so the ")" ends at 7. A date's upper bound is the last second of its period: 2020
// ends at 1609459199, one second before 2021 starts in UTC. The sizes go by powers of 1024, so 1k
// is stored as 0000001024.
const OutputRow output_rows[] = {
	// The machine-readable form: the tree, then one line per warning.
	{"/vek-query/machine/value", {"foo"}, "", "(value \"\" \"foo\")\n", ExitOk},
	{"/vek-query/machine/precedence", {"foo and bar or cuux"}, "",
	 "(or(and(value \"\" \"foo\")(value \"\" \"bar\"))(value \"\" \"cuux\"))\n",
	 ExitOk},
	{"/vek-query/machine/queries-in-order", {"b", "a c", ""}, "",
	 "(value \"\" \"b\")\n(and(value \"\" \"a\")(value \"\" \"c\"))\n()\n",
	 ExitOk},
	{"/vek-query/machine/empty-query", {""}, "", "()\n", ExitOk},
	{"/vek-query/machine/warning", {"and a"}, "",
	 "(and(value \"\" \"and\")(value \"\" \"a\"))\n"
	 "warning: 3: expected: value\n",
	 ExitOk},
	{"/vek-query/machine/warnings-in-their-order", {"()"}, "",
	 "(value \"\" \")\")\n"
	 "warning: 2: expected: value\n"
	 "warning: 1: expected: ')'\n",
	 ExitOk},
	{"/vek-query/machine/empty-unit", {"("}, "",
	 "()\nwarning: 0: expected: unit\nwarning: 1: expected: ')'\n", ExitOk},
	{"/vek-query/machine/positions-are-bytes", {"é or )"}, "",
	 "(or(value \"\" \"e\")(value \"\" \")\"))\nwarning: 7: expected: value\n",
	 ExitOk},
	{"/vek-query/machine/invalid-regexp", {"/[/"}, "",
	 "(value \"\" \"/[/\")\nwarning: 3: invalid regexp\n", ExitOk},
	{"/vek-query/machine/range", {"range:b..a"}, "",
	 "(range \"range\" \"a\" \"b\")\n", ExitOk},
	{"/vek-query/machine/flatten", {" Mötørhęåđ"}, "",
	 "(value \"\" \"motorhead\")\n", ExitOk},
	{"/vek-query/machine/backslash-quoted", {"a\\\\b"}, "",
	 "(value \"\" \"a\\\\b\")\n", ExitOk},
	{"/vek-query/machine/dash-queries-after-double-dash", {"--", "-a", "--b"},
	 "", "(value \"\" \"-a\")\n(value \"\" \"--b\")\n", ExitOk},

	// Standard input: used only without QUERY arguments.
	{"/vek-query/stdin/lines", {}, "a\nb c\n",
	 "(value \"\" \"a\")\n(and(value \"\" \"b\")(value \"\" \"c\"))\n", ExitOk},
	{"/vek-query/stdin/last-line-unterminated", {}, "a\nb",
	 "(value \"\" \"a\")\n(value \"\" \"b\")\n", ExitOk},
	{"/vek-query/stdin/empty-input", {}, "", "", ExitOk},
	{"/vek-query/stdin/empty-lines", {}, "\n\n", "()\n()\n", ExitOk},
	{"/vek-query/stdin/carriage-return-stays", {}, "\"x\ry\"\r\n",
	 "(value \"\" \"x y\")\n", ExitOk},
	{"/vek-query/stdin/carriage-return-ends-no-line", {}, "a\rb\n",
	 "(and(value \"\" \"a\")(value \"\" \"b\"))\n", ExitOk},
	// The parser reads a query up to a NUL; the rest of the line is named.
	{"/vek-query/stdin/nul-in-line", {}, "x\na\0b\nc"s,
	 "(value \"\" \"x\")\n(value \"\" \"a\")\n(value \"\" \"c\")\n", ExitOk,
	 "vek-query: query 2: parsed up to its NUL byte; the rest is ignored\n"},
	{"/vek-query/stdin/nul-at-start", {}, "\0a\n"s, "()\n", ExitOk,
	 "vek-query: query 1: parsed up to its NUL byte; the rest is ignored\n"},
	{"/vek-query/stdin/null-separated", {"-0"}, "a\0b c\0"s,
	 "(value \"\" \"a\")\n(and(value \"\" \"b\")(value \"\" \"c\"))\n", ExitOk},
	{"/vek-query/stdin/null-keeps-line-feeds", {"--null"}, "a\nb\0c"s,
	 "(and(value \"\" \"a\")(value \"\" \"b\"))\n(value \"\" \"c\")\n", ExitOk},
	{"/vek-query/stdin/null-empty-queries", {"-0"}, "\0\0"s, "()\n()\n",
	 ExitOk},
	{"/vek-query/stdin/queries-win", {"x"}, "y\n", "(value \"\" \"x\")\n",
	 ExitOk},
	{"/vek-query/stdin/null-without-stdin", {"-0", "a"}, "",
	 "(value \"\" \"a\")\n", ExitOk},

	// --tokens: POS TYPE STR per token, then an empty line.
	{"/vek-query/tokens/words", {"-t", "foo and bar"}, "",
	 "3 Data foo\n7 And and\n11 Data bar\n\n", ExitOk},
	{"/vek-query/tokens/all-types", {"--tokens", "(a OR b) xor NOT c"}, "",
	 "1 Open (\n2 Data a\n5 Or OR\n7 Data b\n8 Close )\n12 Xor xor\n"
	 "16 Not NOT\n18 Data c\n\n",
	 ExitOk},
	{"/vek-query/tokens/text-as-it-is", {"-t", "\"a b\" c"}, "",
	 "5 Data a b\n7 Data c\n\n", ExitOk},
	{"/vek-query/tokens/empty-query", {"-t", ""}, "", "\n", ExitOk},
	{"/vek-query/tokens/from-stdin", {"-t"}, "x\ny", "1 Data x\n\n1 Data y\n\n",
	 ExitOk},
	{"/vek-query/tokens/no-parse", {"-t", "-P", "none", "foo"}, "",
	 "3 Data foo\n\n", ExitOk},

	// --pretty: the cleaned query, carets, the tree one node per line.
	{"/vek-query/pretty/tree", {"-p", "(a or b) c"}, "",
	 "(a or b) c\nand\n  or\n    value \"\" \"a\"\n    value \"\" \"b\"\n"
	 "  value \"\" \"c\"\n\n",
	 ExitOk},
	{"/vek-query/pretty/cleaned-query", {"--pretty", "\t and a "}, "",
	 "and a\n   ^  3: expected: value\nand\n  value \"\" \"and\"\n"
	 "  value \"\" \"a\"\n\n",
	 ExitOk},
	{"/vek-query/pretty/carets", {"-p", "("}, "",
	 "(\n^^  0: expected: unit; 1: expected: ')'\n()\n\n", ExitOk},
	{"/vek-query/pretty/carets-by-character", {"-p", "Mötør or )"}, "",
	 "Mötør or )\n          ^  12: expected: value\nor\n"
	 "  value \"\" \"motor\"\n  value \"\" \")\"\n\n",
	 ExitOk},
	{"/vek-query/pretty/empty-operand", {"-p", "/x/ a"}, "",
	 "/x/ a\nand\n  ()\n  value \"\" \"a\"\n\n", ExitOk},
	{"/vek-query/pretty/empty-query", {"-p", ""}, "", "\n()\n\n", ExitOk},
	{"/vek-query/pretty/internal-error", {"-p", "-P", "none", "foo"}, "",
	 "foo\n   ^  3: invalid field ''\nerror: N: BUG: expected one or more "
	 "fields\n\n",
	 ExitInternalError},

	// Processors: check by default, none knows no field at all.
	{"/vek-query/processor/check", {"-P", "check", "range:a..b"}, "",
	 "(range \"range\" \"a\" \"b\")\n", ExitOk},
	{"/vek-query/processor/check-long-option", {"--processor=check", "Range:a"},
	 "", "(value \"Range\" \"a\")\n", ExitOk},
	{"/vek-query/processor/none-raises", {"-P", "none", "foo", "x:y", ""}, "",
	 "error: N: BUG: expected one or more fields\n"
	 "warning: 3: invalid field ''\n"
	 "error: N: BUG: expected one or more fields\n"
	 "warning: 3: invalid field 'x'\n"
	 "()\n",
	 ExitInternalError},
	{"/vek-query/processor/none-from-stdin", {"-P", "none"}, "a\n\n",
	 "error: N: BUG: expected one or more fields\n"
	 "warning: 1: invalid field ''\n"
	 "()\n",
	 ExitInternalError},
	{"/vek-query/processor/none-without-leaf", {"-P", "none", ""}, "", "()\n",
	 ExitOk},
	{"/vek-query/processor/mail", {"-P", "mail", ""}, "", "()\n", ExitOk},

	// Notes: after the warnings, once each; a date that GLib's calendar
	// refuses is noted, and nothing reaches standard error.
	{"/vek-query/notes/after-warnings", {"-P", "mail", "(size:1.5m"}, "",
	 "(range \"size\" \"0000000001\" \"0000000001\")\n"
	 "warning: 1: expected: ')'\n"
	 "note: size '1.5m' is read as '1'\n",
	 ExitOk},
	{"/vek-query/notes/each-bound", {"-P", "mail", "date:foo..2020-1"}, "",
	 "(range \"date\" \"0000000000\" \"1609459199\")\n"
	 "note: date 'foo' is no date, age, 'today' or 'now'\n"
	 "note: date '2020-1' is no date: each part after the year takes two digits\n",
	 ExitOk},
	{"/vek-query/notes/once-for-reversed-range", {"-P", "mail", "date:2021..yesterday"},
	 "",
	 "(range \"date\" \"0000000000\" \"1640995199\")\n"
	 "note: date 'yesterday' is no date, age, 'today' or 'now'\n",
	 ExitOk},
	{"/vek-query/notes/refused-date-noted", {"-P", "mail", "date:202013", "date:2020"},
	 "",
	 "(range \"date\" \"0000000000\" \"9999999999\")\n"
	 "note: date '202013' does not exist\n"
	 "(range \"date\" \"1577836800\" \"1609459199\")\n",
	 ExitOk},
	{"/vek-query/notes/per-query", {"-P", "mail"}, "size:big\nsize:1k\n",
	 "(range \"size\" \"0000000000\" \"9999999999\")\n"
	 "note: size 'big' is no size\n"
	 "(range \"size\" \"0000001024\" \"0000001024\")\n",
	 ExitOk},
	{"/vek-query/notes/pretty", {"-p", "-P", "mail", "(size:1.5m"}, "",
	 "(size:1.5m\n"
	 " ^  1: expected: ')'\n"
	 "note: size '1.5m' is read as '1'\n"
	 "range \"size\" \"0000000001\" \"0000000001\" (1 B .. 1 B)\n\n",
	 ExitOk},

	// --pretty: bounds as people read them, after the stored ones.
	{"/vek-query/pretty-bounds/dates", {"-p", "-P", "mail", "date:2020..2021"}, "",
	 "date:2020..2021\n"
	 "range \"date\" \"1577836800\" \"1640995199\" "
	 "(2020-01-01 00:00:00 UTC .. 2021-12-31 23:59:59 UTC)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/local-zone", {"-p", "-P", "mail", "date:2020-07"}, "",
	 "date:2020-07\n"
	 "range \"date\" \"1593554400\" \"1596232799\" "
	 "(2020-07-01 00:00:00 CEST .. 2020-07-31 23:59:59 CEST)\n\n",
	 ExitOk, "", {"TZ=Europe/Berlin"}},
	{"/vek-query/pretty-bounds/open", {"-p", "-P", "mail", "date:..2020 date:2020.."},
	 "",
	 "date:..2020 date:2020..\nand\n"
	 "  range \"date\" \"0000000000\" \"1609459199\" (open .. 2020-12-31 23:59:59 UTC)\n"
	 "  range \"date\" \"1577836800\" \"9999999999\" (2020-01-01 00:00:00 UTC .. open)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/only-the-open-side", {"-p", "-P", "mail", "date:..yesterday"},
	 "",
	 "date:..yesterday\n"
	 "note: date 'yesterday' is no date, age, 'today' or 'now'\n"
	 "range \"date\" \"0000000000\" \"0000000000\" (open .. 1970-01-01 00:00:00 UTC)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/sizes", {"-p", "-P", "mail", "size:1..1023 size:1k..1m"},
	 "",
	 "size:1..1023 size:1k..1m\nand\n"
	 "  range \"size\" \"0000000001\" \"0000001023\" (1 B .. 1023 B)\n"
	 "  range \"size\" \"0000001024\" \"0001048576\" (1 KiB .. 1 MiB)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/sizes-in-tenths", {"-p", "-P", "mail", "size:1500..1g"},
	 "",
	 "size:1500..1g\n"
	 "range \"size\" \"0000001500\" \"1073741824\" (1.5 KiB .. 1 GiB)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/rounded-to-next-unit", {"-p", "-P", "mail", "size:..1073741823"},
	 "",
	 "size:..1073741823\n"
	 "range \"size\" \"0000000000\" \"1073741823\" (open .. 1.0 GiB)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/largest-and-zero", {"-p", "-P", "mail", "size:10g size:..0"},
	 "",
	 "size:10g size:..0\nand\n"
	 "  range \"size\" \"9999999999\" \"9999999999\" (9.3 GiB .. open)\n"
	 "  range \"size\" \"0000000000\" \"0000000000\" (open .. 0 B)\n\n",
	 ExitOk},
	{"/vek-query/pretty-bounds/text-bounds-as-they-are", {"-p", "range:a..b"}, "",
	 "range:a..b\nrange \"range\" \"a\" \"b\"\n\n", ExitOk},

	// --format=json: one object per query per line.
	{"/vek-query/json/value", {"--format=json", "foo"}, "",
	 R"j({"query":"foo","tree":{"type":"value","field":"","prefix":"x","id":0,)j"
	 R"j("value":"foo","phrase":false},"warnings":[],"notes":[]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/operators-and-empty", {"--format=json", "/x/ a", ""}, "",
	 R"j({"query":"/x/ a","tree":{"type":"and","children":[{"type":"empty"},)j"
	 R"j({"type":"value","field":"","prefix":"x","id":0,"value":"a","phrase":false}]},)j"
	 R"j("warnings":[],"notes":[]})j"
	 "\n"
	 R"j({"query":"","tree":{"type":"empty"},"warnings":[],"notes":[]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/range-warnings-notes", {"--format=json", "-P", "mail", "(size:1.5m"},
	 "",
	 R"j({"query":"(size:1.5m","tree":{"type":"range","field":"size","prefix":"Z",)j"
	 R"j("id":7,"lower":"0000000001","upper":"0000000001"},)j"
	 R"j("warnings":[{"pos":1,"message":"expected: ')'"}],)j"
	 R"j("notes":["size '1.5m' is read as '1'"]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/phrase", {"--format=json", "-P", "mail", "subject:Hi"}, "",
	 R"j({"query":"subject:Hi","tree":{"type":"value","field":"subject","prefix":"S",)j"
	 R"j("id":3,"value":"hi","phrase":true},"warnings":[],"notes":[]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/internal-error", {"--format=json", "-P", "none", "foo"}, "",
	 R"j({"query":"foo","tree":null,"error":"N: BUG: expected one or more fields",)j"
	 R"j("warnings":[{"pos":3,"message":"invalid field ''"}],"notes":[]})j"
	 "\n",
	 ExitInternalError},
	{"/vek-query/json/escapes", {"--format=json", "\"a\\\"b\"\t"}, "",
	 R"j({"query":"\"a\\\"b\"\t","tree":{"type":"value","field":"","prefix":"x",)j"
	 R"j("id":0,"value":"ab","phrase":false},"warnings":[],"notes":[]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/not-utf8", {"--format=json"}, "\xff\n",
	 "{\"query\":\"\xEF\xBF\xBD\",\"tree\":{\"type\":\"value\",\"field\":\"\","
	 "\"prefix\":\"x\",\"id\":0,\"value\":\"\",\"phrase\":false},"
	 "\"warnings\":[],\"notes\":[]}\n",
	 ExitOk},
	{"/vek-query/json/tokens", {"--format=json", "-t", "(a OR \"b c\")"}, "",
	 R"j({"query":"(a OR \"b c\")","tokens":[{"pos":1,"type":"Open","text":"("},)j"
	 R"j({"pos":2,"type":"Data","text":"a"},{"pos":5,"type":"Or","text":"OR"},)j"
	 R"j({"pos":11,"type":"Data","text":"b c"},{"pos":12,"type":"Close","text":")"}]})j"
	 "\n",
	 ExitOk},
	{"/vek-query/json/pretty", {"--format=json", "--pretty", "(a"}, "",
	 "{\n"
	 "  \"query\" : \"(a\",\n"
	 "  \"tree\" : {\n"
	 "    \"type\" : \"value\",\n"
	 "    \"field\" : \"\",\n"
	 "    \"prefix\" : \"x\",\n"
	 "    \"id\" : 0,\n"
	 "    \"value\" : \"a\",\n"
	 "    \"phrase\" : false\n"
	 "  },\n"
	 "  \"warnings\" : [\n"
	 "    {\n"
	 "      \"pos\" : 1,\n"
	 "      \"message\" : \"expected: ')'\"\n"
	 "    }\n"
	 "  ],\n"
	 "  \"notes\" : []\n"
	 "}\n",
	 ExitOk},

	// The C locale says nothing of a character set: bytes go as they are.
	{"/vek-query/charset/c-locale", {" Mötørhęåđ"}, "",
	 "(value \"\" \"motorhead\")\n", ExitOk, "", {"LC_ALL=C"}},
};

// The same for the error member of the JSON form.
std::string
mask_json_line_numbers(const std::string& text)
{
	// The pattern takes the one-line JSON form only: --pretty puts spaces around the colon, so an
	// internal error in that form would keep its line number. The digits are the only part that
	// the replacement changes: "error":"123: BUG: turns into "error":"N: BUG: and the message
	// after it is still compared.
	g_autoptr(GRegex) rx = g_regex_new("\"error\":\"[0-9]+: BUG: ", GRegexCompileFlags(0),
	                                   GRegexMatchFlags(0), nullptr);
	// The literal variant inserts the replacement as it stands, with no backslash or group
	// references read in it. Text without a match comes back unchanged, which lets test_output
	// pass each output through here, JSON or not.
	g_autofree gchar* masked = g_regex_replace_literal(
		rx, text.c_str(), static_cast<gssize>(text.size()), 0,
		"\"error\":\"N: BUG: ", GRegexMatchFlags(0), nullptr);
	// The returned std::string is built as a copy before g_autofree releases masked.
	return masked;
}

// Runs one row of output_rows and compares both streams whole. Standard output is checked first,
// so that a failing row shows the differing text before a mere exit status.
void
test_output(gconstpointer data)
{
	const auto& row = *static_cast<const OutputRow*>(data);
	// run puts the input in a temporary file, so the program meets the end of input right after
	// it. A row with QUERY arguments may still give input, as queries-win does, to show that it
	// stays unread.
	const auto result{run(row.args, row.input, row.env)};
	// The order of the two masks does not matter: one matches "error: " at the start of a line,
	// the other the quoted JSON member, and neither creates text that the other would match.
	const auto out{mask_line_numbers(mask_json_line_numbers(result.out))};
	g_assert_cmpstr(out.c_str(), ==, row.out.c_str());
	g_assert_cmpstr(result.err.c_str(), ==, row.err.c_str());
	// A program killed by a signal does not get as far as this: run_with_fds already asserts that
	// it exited by itself.
	g_assert_cmpint(result.status, ==, row.status);
}

/* Message rows: options that are handled before any query, and bad ones. A
 * null piece means that the stream must stay empty. */

struct MessageRow {
	const char* path;
	std::vector<std::string> args;
	// ExitTrouble asks for more than the status: test_message then also wants standard error to
	// end with UsageHint.
	int status;
	// A piece needs only to occur somewhere in the stream, so the help text can be reworded around
	// it. Null is not the same as "": an empty piece would be found in any output and check
	// nothing.
	const char* out_piece;
	const char* err_piece;
};

// The ExitOk rows have their piece on standard output and a null for standard error; the
// ExitTrouble rows have it the other way round. The help text is checked by several rows with one
// piece each, so that a failure names the option that is missing. The version row passes a query
// too, which shows that --version is answered without parsing it.
const MessageRow message_rows[] = {
	{"/vek-query/options/help", {"--help"}, ExitOk, "--processor=NAME",
	 nullptr},
	{"/vek-query/options/help-short", {"-h"}, ExitOk, "--tokens", nullptr},
	{"/vek-query/options/help-pretty", {"--help"}, ExitOk, "--pretty", nullptr},
	{"/vek-query/options/help-null", {"--help"}, ExitOk, "-0, --null", nullptr},
	{"/vek-query/options/help-processors", {"--help"}, ExitOk, "none:",
	 nullptr},
	{"/vek-query/options/help-format", {"--help"}, ExitOk, "--format=FORMAT",
	 nullptr},
	{"/vek-query/options/help-exit-status", {"--help"}, ExitOk,
	 "unwritable output", nullptr},
	{"/vek-query/options/version", {"--version", "a"}, ExitOk, "vek-query ",
	 nullptr},
	{"/vek-query/options/unknown-option", {"--bogus", "a"}, ExitTrouble,
	 nullptr, "--bogus"},
	{"/vek-query/options/missing-argument", {"a", "-P"}, ExitTrouble, nullptr,
	 "-P"},
	{"/vek-query/options/unknown-processor", {"-P", "bogus", "a"}, ExitTrouble,
	 nullptr, "'bogus'"},
	{"/vek-query/options/processor-case", {"-P", "Check", "a"}, ExitTrouble,
	 nullptr, "'Check'"},
	{"/vek-query/options/tokens-and-pretty", {"-t", "-p", "a"}, ExitTrouble,
	 nullptr, "--tokens and --pretty"},
	{"/vek-query/options/unknown-format", {"--format=xml", "a"}, ExitTrouble,
	 nullptr, "unknown format 'xml' (known: text, json)"},
	{"/vek-query/options/format-case", {"--format=JSON", "a"}, ExitTrouble,
	 nullptr, "'JSON'"},
};

// Where a bad command line sends the user.
constexpr const char* UsageHint = "Try 'vek-query --help' for more information.\n";

void
assert_piece(const std::string& stream, const char* piece)
{
	// A null piece goes through g_assert_cmpstr, so a stream that should be empty is printed when
	// it is not. The null must be handled first, as std::string::find may not be given one.
	if (!piece)
		g_assert_cmpstr(stream.c_str(), ==, "");
	else if (stream.find(piece) == std::string::npos)
		g_error("'%s' not in '%s'", piece, stream.c_str());
}

void
test_message(gconstpointer data)
{
	const auto& row = *static_cast<const MessageRow*>(data);
	// No input and no settings are passed: the program reads an empty file and has the environment
	// of the test itself.
	const auto result{run(row.args)};
	assert_piece(result.out, row.out_piece);
	assert_piece(result.err, row.err_piece);
	// The hint has to be the last thing on standard error, line feed included, after the message
	// that holds err_piece.
	if (row.status == ExitTrouble)
		g_assert_true(g_str_has_suffix(result.err.c_str(), UsageHint));
	g_assert_cmpint(result.status, ==, row.status);
}

/* Input and output that fail. */

void
test_unreadable_input()
{
	// A directory can be opened for reading, but read on it fails with EISDIR. The program thus
	// gets a standard input that fails at once, which it must tell apart from one that is merely
	// empty.
	const int dir = open(g_get_tmp_dir(), O_RDONLY | O_DIRECTORY);
	g_assert_cmpint(dir, >=, 0);
	// The empty argument list matters: with a QUERY argument standard input would not be read, and
	// the failure would not show. The descriptor must stay open until the program has been started
	// with it.
	const auto result{run_with_fds({}, dir)};
	close(dir);
	g_assert_cmpstr(result.out.c_str(), ==, "");
	// Compare the stdin/empty-input row, where an end of input without an error gives ExitOk and
	// no message.
	assert_piece(result.err, "cannot read standard input");
	g_assert_cmpint(result.status, ==, ExitTrouble);
}

// Writes to /dev/full fail with ENOSPC.
int
open_full_device()
{
	const int full = open("/dev/full", O_WRONLY);
	// g_test_skip only marks the test as skipped and then returns, so a caller has to leave by
	// itself when the result is negative. Otherwise the caller owns the descriptor and closes it.
	if (full < 0)
		g_test_skip("no /dev/full");
	return full;
}

struct UnwritableRow {
	// Only the last part of the test path, unlike the path members above: main passes the prefix
	// for these rows to add_rows.
	const char* name;
	std::vector<std::string> args;
	std::string input;
};

// The rows take different ways to the output: answers from standard input and from arguments, the
// help, the version and JSON. Each writes so little that it may sit in a stdio buffer until the
// end, so a failure that shows only in the last flush has to count too.
const UnwritableRow unwritable_rows[] = {
	{"stdin", {}, "a\n"},
	{"queries", {"a", "b"}, ""},
	{"help", {"--help"}, ""},
	{"version", {"--version"}, ""},
	{"json", {"--format=json", "a"}, ""},
};

void
test_unwritable_output(gconstpointer data)
{
	const auto& row = *static_cast<const UnwritableRow*>(data);
	const int full{open_full_device()};
	if (full < 0)
		return;
	// The input file is made here because run offers no way to choose standard output; only
	// run_with_fds takes a descriptor for it.
	TempFile in;
	in.fill(row.input);
	const auto result{run_with_fds(row.args, in.fd, full)};
	close(full);
	// The whole stream is compared, so the message must come exactly once, also for the row with
	// two queries. Its end is the system's text for ENOSPC, in English.
	g_assert_cmpstr(result.err.c_str(), ==,
	                "vek-query: cannot write standard output: No space left on device\n");
	g_assert_cmpint(result.status, ==, ExitTrouble);
}

// A pipe whose ends close with the object.
struct Pipe {
	Pipe()
	{
		GError* err{nullptr};
		// FD_CLOEXEC keeps the two descriptors out of the started program, which gets just the end
		// that the spawn call puts in place of its standard input. A stray copy of an end in the
		// child would keep that end of the pipe open.
		g_unix_open_pipe(fds, FD_CLOEXEC, &err);
		g_assert_no_error(err);
	}
	// A copy would close the same two descriptors a second time.
	Pipe(const Pipe&) = delete;
	~Pipe()
	{
		close_read();
		close_write();
	}
	// An end may be closed before the object goes: close_end leaves -1 behind, and the destructor
	// then passes over it.
	void close_read() { close_end(fds[0]); }
	void close_write() { close_end(fds[1]); }

	int fds[2]{-1, -1};

private:
	// The descriptor comes by reference so that it can be set to -1. Without that a second call
	// would close the same number again, which may by then belong to another open file.
	static void close_end(int& fd)
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
};

// Long enough for a program that hangs to be seen as such, and for a slow
// machine that answers late not to be.
constexpr int PatientMs = 10000;

// Whether fd becomes ready for events within PatientMs.
bool
ready(int fd, short events)
{
	pollfd poll_fd{fd, events, 0};
	int got;
	// A signal that interrupts poll starts the wait again with the full PatientMs, so the limit is
	// per attempt and not for the whole call.
	do
		got = poll(&poll_fd, 1, PatientMs);
	while (got < 0 && errno == EINTR);
	// poll reports POLLERR and POLLHUP even when they are not asked for, so a pipe whose other end
	// is gone counts as ready. Both users rely on this: the next write then fails with EPIPE, and
	// the next read returns 0. A timeout gives 0 and any other poll error -1, both false here.
	return got == 1;
}

// Endless input with an unwritable output: the program stops at the first
// failed write instead of reading on, so that the writer gets EPIPE.
void
test_endless_input()
{
	// Far more than the program reads before its first write fails.
	constexpr size_t MaxInput = 64 << 20;
	const int full{open_full_device()};
	if (full < 0)
		return;
	// Declared after the check for /dev/full, so a skipped test opens no pipe.
	Pipe input;
	auto argv{argv_of({})};
	TempFile err;
	GPid pid;
	GError* error{nullptr};
	// G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to the waitpid below; without it GLib would
	// see to the child itself and waitpid would not find it. The null environment means that of
	// the test.
	g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr,
	                                 G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
	                                 input.fds[0], full, err.fd, nullptr, nullptr,
	                                 0, &pid, nullptr, nullptr, nullptr, &error);
	g_assert_no_error(error);
	close(full);
	// The test must give up its own copy of the read end. While it holds one, the pipe still has a
	// reader after the program has ended: write would give no EPIPE, the pipe would fill up, and
	// ready would time out.
	input.close_read();

	constexpr size_t WriteSize = 4096;
	// Each line feed is a whole empty query, answered by "()" and a line feed: one chunk of 4096
	// bytes asks for 12288 bytes of output, so the first failing write comes early.
	const std::string lines(WriteSize, '\n');
	// By default SIGPIPE would kill the test at the write that is meant to return EPIPE. The
	// setting is not undone and holds for the tests that run later in this process.
	signal(SIGPIPE, SIG_IGN);
	size_t written{0};
	// The bound ends the loop if the program goes on reading regardless: 64 MiB are 16384 full
	// chunks.
	while (written < MaxInput) {
		// Waiting first means that a program that neither reads nor ends fails the test after
		// PatientMs, where a bare write would block for good. On Linux a pipe is ready for writing
		// when it has room for 4096 bytes, the size of one chunk.
		g_assert_true(ready(input.fds[1], POLLOUT));
		const ssize_t got = write(input.fds[1], lines.data(), lines.size());
		if (got < 0)
			break;
		written += static_cast<size_t>(got);
	}
	// This comes before the look at errno, which tells something only if the loop was left through
	// the failed write. Nothing that could change errno may be put between that write and the next
	// check.
	g_assert_cmpuint(written, <, MaxInput);
	g_assert_cmpint(errno, ==, EPIPE);

	int status{0};
	// Waiting before err is read makes sure that the program has written its whole message.
	g_assert_cmpint(waitpid(pid, &status, 0), ==, pid);
	g_spawn_close_pid(pid);
	g_assert_true(WIFEXITED(status));
	g_assert_cmpint(WEXITSTATUS(status), ==, ExitTrouble);
	assert_piece(err.contents(), "cannot write standard output");
}

/* Answers as they go: a program that writes a query and waits for its
 * answer gets it before it writes the next. */

struct CoprocessRow {
	const char* name;
	std::vector<std::string> args;
	// Sent after each query. It has to agree with args: '\0' goes with -0, and '\n' with the rest.
	char terminator;
	std::vector<std::string> queries;
	// The length of an answer decides how many bytes test_coprocess waits for, so a text that is
	// too long here shows up as a timeout and not as a difference.
	std::vector<std::string> answers; // one for each query
};

// In the null row the line feed inside "x\ny" belongs to the query, and the answer may come only
// after the NUL. The last query of the lines row is empty: just its terminator is sent, and it
// still gets an answer. The pretty and tokens answers include the empty line that closes them.
const CoprocessRow coprocess_rows[] = {
	{"lines", {}, '\n', {"a", "b c", ""},
	 {"(value \"\" \"a\")\n", "(and(value \"\" \"b\")(value \"\" \"c\"))\n", "()\n"}},
	{"null", {"-0"}, '\0', {"x\ny", "z"},
	 {"(and(value \"\" \"x\")(value \"\" \"y\"))\n", "(value \"\" \"z\")\n"}},
	{"pretty", {"-p"}, '\n', {"and a", "b"},
	 {"and a\n   ^  3: expected: value\nand\n  value \"\" \"and\"\n  value \"\" \"a\"\n\n",
	  "b\nvalue \"\" \"b\"\n\n"}},
	{"json", {"--format=json", "-P", "mail"}, '\n', {"size:1k", "size:2k"},
	 {R"j({"query":"size:1k","tree":{"type":"range","field":"size","prefix":"Z","id":7,)j"
	  R"j("lower":"0000001024","upper":"0000001024"},"warnings":[],"notes":[]})j"
	  "\n",
	  R"j({"query":"size:2k","tree":{"type":"range","field":"size","prefix":"Z","id":7,)j"
	  R"j("lower":"0000002048","upper":"0000002048"},"warnings":[],"notes":[]})j"
	  "\n"}},
	{"tokens", {"-t"}, '\n', {"a b"}, {"1 Data a\n3 Data b\n\n"}},
};

// Reads from fd until text holds want bytes; false when nothing comes for
// PatientMs.
bool
read_answer(int fd, size_t want, std::string& text)
{
	char buffer[4096];
	// A pipe may hand over an answer in parts, so reads are added up: 15 bytes for (value "" "a")
	// and its line feed. A read may also bring more than want; the surplus stays in text, where
	// the caller's comparison finds it.
	while (text.size() < want) {
		if (!ready(fd, POLLIN))
			return false;
		const ssize_t got = read(fd, buffer, sizeof buffer);
		// 0 is the end of the output and a negative count an error. Either way the missing bytes
		// will not come, so there is no point in waiting out the time.
		if (got <= 0)
			return false;
		text.append(buffer, static_cast<size_t>(got));
	}
	return true;
}

// Talks to one running program in turns: a query is written, its answer awaited in full, and only
// then comes the next query. A program that holds answers back until its buffer fills or its input
// ends gets stuck on the first query and fails here.
void
test_coprocess(gconstpointer data)
{
	const auto& row = *static_cast<const CoprocessRow*>(data);
	auto argv{argv_of(row.args)};
	GPid pid;
	int to_child{-1}, from_child{-1};
	GError* error{nullptr};
	// Pipes are made for standard input and output only; with no place given for standard error,
	// it goes where the test's own goes. argv points into the row's strings, which outlive the
	// call.
	g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
	                         G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
	                         &to_child, &from_child, nullptr, &error);
	g_assert_no_error(error);

	for (size_t i = 0; i < row.queries.size(); ++i) {
		// Adding a char to a std::string appends it even when it is '\0', so line.size() counts
		// the terminator. Appending it as a C string would lose it.
		const auto line{row.queries[i] + row.terminator};
		g_assert_cmpint(write(to_child, line.data(), line.size()), ==,
		                static_cast<gssize>(line.size()));
		// A fresh string for each query: bytes beyond the expected answer stay with the query that
		// they came with and fail its comparison.
		std::string answer;
		if (!read_answer(from_child, row.answers[i].size(), answer))
			g_error("no answer to query %zu within %d ms", i + 1, PatientMs);
		g_assert_cmpstr(answer.c_str(), ==, row.answers[i].c_str());
	}
	// This gives the program its end of input. If it came after the next read, both sides would
	// wait for each other until PatientMs had passed.
	close(to_child);

	std::string rest;
	g_assert_false(read_answer(from_child, 1, rest)); // the end, and nothing more
	close(from_child);
	int status{0};
	g_assert_cmpint(waitpid(pid, &status, 0), ==, pid);
	g_spawn_close_pid(pid);
	g_assert_true(WIFEXITED(status));
	g_assert_cmpint(WEXITSTATUS(status), ==, ExitOk);
}

/* Large input: deep trees, long queries, many queries. */

// Deep enough that a recursive walk of the tree would overflow the stack.
constexpr size_t DeepNots = 200000;

// Joins count copies of text; the exact reservation avoids regrowing strings that reach hundreds
// of kilobytes here. A count of 0 gives an empty string.
std::string
repeated(const std::string& text, size_t count)
{
	std::string result;
	result.reserve(text.size() * count);
	for (size_t i = 0; i < count; ++i)
		result += text;
	return result;
}

void
test_deep_machine()
{
	// Through standard input: one argument may not be that long.
	const auto result{run({}, repeated("not ", DeepNots) + "a")};
	// Each "not" opens with "(not" and is closed by one ")" behind the leaf; two of them would
	// give (not(not(value "" "a"))).
	const auto expected{repeated("(not", DeepNots) + "(value \"\" \"a\")" +
	                    repeated(")", DeepNots) + "\n"};
	// Compared with == because g_assert_cmpstr would print both strings on a failure, and each is
	// 1000015 bytes long.
	g_assert_true(result.out == expected);
	g_assert_cmpint(result.status, ==, ExitOk);
}

// From MaxIndentLevels on, lines keep their indentation and carry the depth.
void
test_deep_pretty()
{
	// Two levels past the limit, so that a tagged "not" and the tagged leaf are both seen: depth
	// is 32, and levels 31 and 32 carry a tag.
	const size_t depth = MaxIndentLevels + 2;
	const auto query{repeated("not ", depth) + "a"};
	const auto result{run({"-p", query})};

	std::string expected{query + "\n"};
	const std::string indent(2 * MaxIndentLevels, ' ');
	// The loop includes depth itself, as the 32 nots at levels 0 to 31 are followed by the leaf at
	// level 32.
	for (size_t level = 0; level <= depth; ++level) {
		const char* node = level < depth ? "not" : "value \"\" \"a\"";
		// Level 30 still has its plain 60 spaces and no tag. Level 31 is the first with a tag, and
		// keeps the same 60 spaces: "[31] not".
		if (level <= MaxIndentLevels)
			expected += std::string(2 * level, ' ') + node + "\n";
		else
			expected += indent + "[" + std::to_string(level) + "] " + node + "\n";
	}
	expected += "\n";
	g_assert_cmpstr(result.out.c_str(), ==, expected.c_str());
}

// The output stays proportional to the tree, however deep it is.
void
test_deep_pretty_size()
{
	// The longest line: the capped indentation, the depth tag, the leaf.
	constexpr size_t MaxLineLength = 2 * MaxIndentLevels + 32;
	const auto result{run({"-p"}, repeated("not ", DeepNots) + "a")};
	g_assert_cmpint(result.status, ==, ExitOk);
	// One line of at most 92 characters and a line feed for each of the 200001 nodes, then the
	// echoed query, with 16 bytes to spare for its leaf and the empty line. That makes about 19
	// MB; indentation without a limit would take some 40 GB.
	g_assert_cmpuint(result.out.size(), <=,
	                 (DeepNots + 1) * (MaxLineLength + 1) + 4 * DeepNots + 16);
	// The tag on the leaf shows that the walk reached the bottom and counted each level. The space
	// in front is the end of the capped indentation.
	g_assert_true(g_str_has_suffix(
		result.out.c_str(),
		(" [" + std::to_string(DeepNots) + "] value \"\" \"a\"\n\n").c_str()));
}

// A query far longer than any read buffer.
void
test_long_query()
{
	constexpr size_t Length = 1 << 20;
	const std::string word(Length, 'x');
	// The quotes make the 1048576 letters a single value. The short query after it shows that
	// reading goes on at the right place once the long line is done.
	const auto result{run({}, "\"" + word + "\"\nb\n")};
	g_assert_true(result.out ==
	              "(value \"\" \"" + word + "\")\n(value \"\" \"b\")\n");
}

void
test_many_queries()
{
	constexpr size_t Count = 100000;
	// 100000 lines of 7 bytes, 700000 bytes of input, so queries will lie across the borders of
	// whatever blocks the program reads. One lost or split there would change the output.
	const auto result{run({}, repeated("a or b\n", Count))};
	g_assert_true(result.out ==
	              repeated("(or(value \"\" \"a\")(value \"\" \"b\"))\n", Count));
	g_assert_cmpint(result.status, ==, ExitOk);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	// These rows carry their whole test path, prefix included.
	const auto below_prefix = [](const auto& row) {
		// Skips the 11 characters of "/vek-query/", so "/vek-query/machine/value" becomes
		// "machine/value". Nothing checks the prefix: a path that starts otherwise would lose its
		// first 11 characters all the same.
		return std::string{row.path + std::string_view{"/vek-query/"}.size()};
	};
	// These two tables share one prefix, so a path must not occur in both: GLib refuses a test
	// path that is registered twice.
	add_rows("/vek-query", output_rows, test_output, below_prefix);
	add_rows("/vek-query", message_rows, test_message, below_prefix);

	g_test_add_func("/vek-query/failure/unreadable-input", test_unreadable_input);
	// These rows and the coprocess rows have a name instead of a path, so they need no function to
	// shorten it.
	add_rows("/vek-query/failure/unwritable-output", unwritable_rows,
	         test_unwritable_output);
	g_test_add_func("/vek-query/failure/endless-input", test_endless_input);
	add_rows("/vek-query/coprocess", coprocess_rows, test_coprocess);
	g_test_add_func("/vek-query/large/deep-machine", test_deep_machine);
	g_test_add_func("/vek-query/large/deep-pretty", test_deep_pretty);
	g_test_add_func("/vek-query/large/deep-pretty-size", test_deep_pretty_size);
	g_test_add_func("/vek-query/large/long-query", test_long_query);
	g_test_add_func("/vek-query/large/many-queries", test_many_queries);

	// The tests run only now, with pointers to rows registered above; the tables are at namespace
	// scope and so still exist.
	return g_test_run();
}
