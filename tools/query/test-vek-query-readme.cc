// The examples of vek-query in the Markdown files (README.md, HACKING.md,
// doc/*.md, bench/*.md) hold: each "$ ..." line of a fenced block that runs
// vek-query is run by the shell, with TZ=UTC and the built vek-query first
// in PATH, and what it prints is compared with the lines below it, up to
// the next "$ " line or the end of the block.
#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>

#include "test-markdown.hh"
#include "test-vek-query-run.hh"

using namespace VekQueryTest;
using VekTest::markdown_files;

namespace {

constexpr std::string_view Fence = "```";
constexpr std::string_view Prompt = "$ ";
// An example whose output follows the clock says so in its comment.
constexpr std::string_view ClockMark = "depends on the clock";
// Where the examples live, and how many each holds at least: fewer found
// means a file's layout changed under the test, or its examples moved.
struct ExampleFile {
	const char* path;
	size_t min_examples;
};

constexpr ExampleFile example_files[] = {
	{"doc/vek-query.md", 9},
	{"doc/query-language.md", 4},
};

struct Example {
	std::string file; // below the source directory
	size_t line;      // of the command, in the file
	std::string command;
	std::string expected;
	bool clock;
};

const char*
source_dir()
{
	const char* srcdir = g_getenv("G_TEST_SRCDIR");
	g_assert_nonnull(srcdir);
	return srcdir;
}

std::vector<std::string>
file_lines(const std::string& file)
{
	g_autofree gchar* path = g_build_filename(source_dir(), file.c_str(), nullptr);
	g_autofree gchar* text{nullptr};
	GError* error{nullptr};
	g_file_get_contents(path, &text, nullptr, &error);
	g_assert_no_error(error);
	g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
	return {lines, lines + g_strv_length(lines)};
}

bool
starts_with(const std::string& text, std::string_view start)
{
	return text.compare(0, start.size(), start) == 0;
}

// The examples of vek-query in a Markdown file's fenced blocks, in order.
std::vector<Example>
file_examples(const std::string& file)
{
	std::vector<Example> examples;
	bool in_block{false};
	bool in_example{false};
	const auto lines{file_lines(file)};
	for (size_t i = 0; i < lines.size(); ++i) {
		const auto& line = lines[i];
		if (starts_with(line, Fence)) {
			in_block = !in_block;
			in_example = false;
		} else if (in_block && starts_with(line, Prompt)) {
			const auto command{line.substr(Prompt.size())};
			in_example = command.find("vek-query") != std::string::npos;
			if (in_example)
				examples.push_back({file, i + 1, command, "",
				                    command.find(ClockMark) != std::string::npos});
		} else if (in_example)
			examples.back().expected += line + '\n';
	}
	return examples;
}

// Ten-digit times other than the open bounds, as "TIME".
std::string
mask_times(const std::string& text)
{
	g_autoptr(GRegex) rx = g_regex_new("\"(?!0000000000|9999999999)[0-9]{10}\"",
	                                   GRegexCompileFlags(0), GRegexMatchFlags(0),
	                                   nullptr);
	g_autofree gchar* masked = g_regex_replace_literal(
		rx, text.c_str(), static_cast<gssize>(text.size()), 0, "\"TIME\"",
		GRegexMatchFlags(0), nullptr);
	return masked;
}

void
test_example(gconstpointer data)
{
	const auto& example = *static_cast<const Example*>(data);
	g_test_message("%s:%zu: $ %s", example.file.c_str(), example.line, example.command.c_str());
	g_autofree gchar* dir = g_path_get_dirname(program_path());
	const std::string path{std::string{dir} + ":" + g_getenv("PATH")};
	g_auto(GStrv) envp = environment_with({"TZ=UTC", "PATH=" + path});
	const gchar* argv[] = {"/bin/sh", "-c", example.command.c_str(), nullptr};
	g_autofree gchar* out{nullptr};
	GError* error{nullptr};
	g_spawn_sync(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_STDERR_TO_DEV_NULL,
	             nullptr, nullptr, &out, nullptr, nullptr, &error);
	g_assert_no_error(error);

	auto got{mask_line_numbers(out)};
	auto expected{example.expected};
	if (example.clock) {
		got = mask_times(got);
		expected = mask_times(expected);
	}
	g_assert_cmpstr(got.c_str(), ==, expected.c_str());
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	static std::vector<Example> examples;
	for (const auto& file : markdown_files()) {
		auto found{file_examples(file)};
		for (const auto& expected : example_files)
			if (file == expected.path && found.size() < expected.min_examples)
				g_error("%s: %zu examples of vek-query, expected at least %zu",
				        file.c_str(), found.size(), expected.min_examples);
		examples.insert(examples.end(), found.begin(), found.end());
	}
	for (const auto& expected : example_files)
		if (std::none_of(examples.begin(), examples.end(),
		                 [&](const Example& e) { return e.file == expected.path; }))
			g_error("%s: no examples of vek-query found", expected.path);
	for (const auto& example : examples) {
		const auto path{"/vek-query/readme/" + example.file + "/line-" +
		                std::to_string(example.line)};
		g_test_add_data_func(path.c_str(), &example, test_example);
	}
	return g_test_run();
}
