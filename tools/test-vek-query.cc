// Tests of vek-query from outside: each case runs the program (its path is
// in VEK_QUERY) with arguments and standard input, and checks what it writes
// and its exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

using namespace std::string_literals;

namespace {

// Exit statuses of vek-query.
constexpr int ExitOk = 0;
constexpr int ExitInternalError = 1;
constexpr int ExitTrouble = 2;

// The depth from which the pretty form stops indenting and tags the depth.
constexpr size_t MaxIndentLevels = 30;

// A file in the temporary directory, removed with the object.
struct TempFile {
	TempFile()
	{
		GError* err{nullptr};
		fd = g_file_open_tmp("test-vek-query-XXXXXX", &path, &err);
		g_assert_no_error(err);
	}
	TempFile(const TempFile&) = delete;
	~TempFile()
	{
		close(fd);
		g_unlink(path);
		g_free(path);
	}

	// Fills the file with text and rewinds it, to serve as standard input.
	void fill(const std::string& text) const
	{
		g_assert_cmpint(write(fd, text.data(), text.size()), ==,
		                static_cast<gssize>(text.size()));
		g_assert_cmpint(lseek(fd, 0, SEEK_SET), ==, 0);
	}

	std::string contents() const
	{
		gchar* text{nullptr};
		gsize len{0};
		GError* err{nullptr};
		g_file_get_contents(path, &text, &len, &err);
		g_assert_no_error(err);
		std::string result{text, len};
		g_free(text);
		return result;
	}

	int fd{-1};
	gchar* path{nullptr};
};

struct Result {
	std::string out;
	std::string err;
	int status;
};

// Runs vek-query with args, its standard input read from stdin_fd and its
// standard output written to stdout_fd (a file of ours when -1).
Result
run_with_fds(const std::vector<std::string>& args, int stdin_fd,
             int stdout_fd = -1)
{
	const char* program = g_getenv("VEK_QUERY");
	g_assert_nonnull(program);
	std::vector<const char*> argv{program};
	for (const auto& arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);

	TempFile out, err;
	GPid pid;
	GError* error{nullptr};
	g_spawn_async_with_pipes_and_fds(
		nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
		nullptr, stdin_fd, stdout_fd < 0 ? out.fd : stdout_fd, err.fd, nullptr,
		nullptr, 0, &pid, nullptr, nullptr, nullptr, &error);
	g_assert_no_error(error);

	int wait_status{0};
	g_assert_cmpint(waitpid(pid, &wait_status, 0), ==, pid);
	g_spawn_close_pid(pid);
	g_assert_true(WIFEXITED(wait_status));
	return {out.contents(), err.contents(), WEXITSTATUS(wait_status)};
}

Result
run(const std::vector<std::string>& args, const std::string& input = "")
{
	TempFile in;
	in.fill(input);
	return run_with_fds(args, in.fd);
}

// The parser's internal errors start with its source line, which moves as
// the parser changes; "error: N: BUG: " stands for any line.
std::string
mask_line_numbers(const std::string& text)
{
	GRegex* rx = g_regex_new("^error: [0-9]+: BUG: ", G_REGEX_MULTILINE,
	                         GRegexMatchFlags(0), nullptr);
	gchar* masked = g_regex_replace_literal(rx, text.c_str(), text.size(), 0,
	                                        "error: N: BUG: ",
	                                        GRegexMatchFlags(0), nullptr);
	std::string result{masked};
	g_free(masked);
	g_regex_unref(rx);
	return result;
}

/* Output rows: the exact standard output, the exit status and an empty
 * standard error. */

struct OutputRow {
	const char* path;
	std::vector<std::string> args;
	std::string input; // standard input
	std::string out;
	int status;
};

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
	{"/vek-query/stdin/nul-in-line", {}, "a\0b\nc"s,
	 "(value \"\" \"a\")\n(value \"\" \"c\")\n", ExitOk},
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
};

void
test_output(gconstpointer data)
{
	const auto& row = *static_cast<const OutputRow*>(data);
	const auto result{run(row.args, row.input)};
	const auto out{mask_line_numbers(result.out)};
	g_assert_cmpstr(out.c_str(), ==, row.out.c_str());
	g_assert_cmpstr(result.err.c_str(), ==, "");
	g_assert_cmpint(result.status, ==, row.status);
}

/* Message rows: options that are handled before any query, and bad ones. A
 * null piece means that the stream must stay empty. */

struct MessageRow {
	// The whole test path, "/vek-query/" included; main cuts that prefix off before it registers
	// the row.
	const char* path;
	std::vector<std::string> args;
	int status;
	// Some text that the stream must contain, not its whole content. That is why several rows run
	// the same --help: each looks for one piece of it.
	const char* out_piece;
	const char* err_piece;
};

const MessageRow message_rows[] = {
	{"/vek-query/options/help", {"--help"}, ExitOk, "--processor=NAME",
	 nullptr},
	{"/vek-query/options/help-short", {"-h"}, ExitOk, "--tokens", nullptr},
	{"/vek-query/options/help-pretty", {"--help"}, ExitOk, "--pretty", nullptr},
	{"/vek-query/options/help-null", {"--help"}, ExitOk, "-0, --null", nullptr},
	{"/vek-query/options/help-processors", {"--help"}, ExitOk, "none:",
	 nullptr},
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
};

// An empty piece would be found in any stream, even a full one, so null is what asks for silence.
void
assert_piece(const std::string& stream, const char* piece)
{
	// g_error ends the test program at once and shows the piece together with the whole stream.
	if (!piece)
		g_assert_cmpstr(stream.c_str(), ==, "");
	else if (stream.find(piece) == std::string::npos)
		g_error("'%s' not in '%s'", piece, stream.c_str());
}

void
test_message(gconstpointer data)
{
	const auto& row = *static_cast<const MessageRow*>(data);
	const auto result{run(row.args)};
	assert_piece(result.out, row.out_piece);
	assert_piece(result.err, row.err_piece);
	g_assert_cmpint(result.status, ==, row.status);
}

/* Input and output that fail. */

void
test_unreadable_input()
{
	// A directory can be opened for reading, but read on it fails with EISDIR. This gives the
	// program a valid standard input whose first read fails, without special rights or devices.
	const int dir = open(g_get_tmp_dir(), O_RDONLY | O_DIRECTORY);
	g_assert_cmpint(dir, >=, 0);
	// No QUERY arguments here: with one, the program would not turn to standard input at all and
	// the failure would not show.
	const auto result{run_with_fds({}, dir)};
	close(dir);
	// A failed read must not pass for empty input or for an empty query, which would give "()" on
	// standard output.
	g_assert_cmpstr(result.out.c_str(), ==, "");
	assert_piece(result.err, "cannot read standard input");
	g_assert_cmpint(result.status, ==, ExitTrouble);
}

void
test_unwritable_output()
{
	const int full = open("/dev/full", O_WRONLY);
	if (full < 0) {
		g_test_skip("no /dev/full");
		return;
	}
	TempFile in;
	in.fill("a\n");
	const auto result{run_with_fds({}, in.fd, full)};
	close(full);
	assert_piece(result.err, "cannot write standard output");
	g_assert_cmpint(result.status, ==, ExitTrouble);
}

/* Large input: deep trees, long queries, many queries. */

// Deep enough that a recursive walk of the tree would overflow the stack.
constexpr size_t DeepNots = 200000;

// Joins count copies of text, with the room reserved once since the tests ask for hundreds of
// thousands. A count of 0 gives the empty string.
std::string
repeated(const std::string& text, size_t count)
{
	std::string result;
	result.reserve(text.size() * count);
	for (size_t i = 0; i < count; ++i)
		result += text;
	return result;
}

// The machine form of 200000 nested operators, which parsing, writing and freeing the tree all
// have to get through. The query has 800001 bytes, while Linux takes 128 KiB at most in one
// argument.
void
test_deep_machine()
{
	// Through standard input: one argument may not be that long.
	const auto result{run({}, repeated("not ", DeepNots) + "a")};
	// The brackets close together at the end: for two levels this would be (not(not(value ""
	// "a"))).
	const auto expected{repeated("(not", DeepNots) + "(value \"\" \"a\")" +
	                    repeated(")", DeepNots) + "\n"};
	// A plain comparison, so that a failure does not print two texts of about a megabyte each.
	g_assert_true(result.out == expected);
	g_assert_cmpint(result.status, ==, ExitOk);
}

// From MaxIndentLevels on, lines keep their indentation and carry the depth.
void
test_deep_pretty()
{
	// Two levels past the limit give one tagged operator and one tagged leaf. With 30 as the
	// limit, the depth is 32 and the tree has 33 lines, from level 0 to level 32.
	const size_t depth = MaxIndentLevels + 2;
	const auto query{repeated("not ", depth) + "a"};
	const auto result{run({"-p", query})};

	std::string expected{query + "\n"};
	// Two blanks for each level, so 60 at the limit.
	const std::string indent(2 * MaxIndentLevels, ' ');
	for (size_t level = 0; level <= depth; ++level) {
		const char* node = level < depth ? "not" : "value \"\" \"a\"";
		// Level 30 is the last without a tag. Level 31 has the same 60 blanks and then "[31] not",
		// and level 32 has them before "[32] value".
		if (level <= MaxIndentLevels)
			expected += std::string(2 * level, ' ') + node + "\n";
		else
			expected += indent + "[" + std::to_string(level) + "] " + node + "\n";
	}
	// The empty line that ends the output of each query in the pretty form.
	expected += "\n";
	g_assert_cmpstr(result.out.c_str(), ==, expected.c_str());
}

// The output stays proportional to the tree, however deep it is.
void
test_deep_pretty_size()
{
	// The longest line: the capped indentation, the depth tag, the leaf.
	constexpr size_t MaxLineLength = 2 * MaxIndentLevels + 32;
	// With full indentation the lines of this tree would hold about 40 GB of blanks, as level n
	// alone takes 2n of them.
	const auto result{run({"-p"}, repeated("not ", DeepNots) + "a")};
	g_assert_cmpint(result.status, ==, ExitOk);
	// One line for each of the 200001 nodes, at most 60 + 32 characters and a line feed, plus the
	// query itself, which the pretty form repeats in 4 bytes per operator, and a little room for
	// line ends. This allows about 19.4 MB.
	g_assert_cmpuint(result.out.size(), <=,
	                 (DeepNots + 1) * (MaxLineLength + 1) + 4 * DeepNots + 16);
	// The size alone would also fit output that was cut short. The leaf with its depth of 200000
	// as the last line shows that the whole tree was written.
	g_assert_true(g_str_has_suffix(
		result.out.c_str(),
		(" [" + std::to_string(DeepNots) + "] value \"\" \"a\"\n\n").c_str()));
}

// A query far longer than any read buffer.
void
test_long_query()
{
	// 1048576 characters in one quoted word, so the query has no blank at which it could be split.
	constexpr size_t Length = 1 << 20;
	const std::string word(Length, 'x');
	// The short second query shows that reading goes on at the right byte after the long line.
	const auto result{run({}, "\"" + word + "\"\nb\n")};
	g_assert_true(result.out ==
	              "(value \"\" \"" + word + "\")\n(value \"\" \"b\")\n");
}

// All queries are alike, so the comparison proves that none is lost, doubled or cut, from 700000
// bytes of input to 3.3 MB of output.
void
test_many_queries()
{
	constexpr size_t Count = 100000;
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

	for (const auto& row : output_rows)
		g_test_add_data_func(row.path, &row, test_output);
	for (const auto& row : message_rows)
		g_test_add_data_func(row.path, &row, test_message);

	g_test_add_func("/vek-query/failure/unreadable-input", test_unreadable_input);
	g_test_add_func("/vek-query/failure/unwritable-output",
	                test_unwritable_output);
	g_test_add_func("/vek-query/large/deep-machine", test_deep_machine);
	g_test_add_func("/vek-query/large/deep-pretty", test_deep_pretty);
	g_test_add_func("/vek-query/large/deep-pretty-size", test_deep_pretty_size);
	g_test_add_func("/vek-query/large/long-query", test_long_query);
	g_test_add_func("/vek-query/large/many-queries", test_many_queries);

	return g_test_run();
}
