// The README's examples of vek-query hold: each "$ ..." line of a fenced
// block that runs vek-query is run by the shell, with TZ=UTC and the built
// vek-query first in PATH, and what it prints is compared with the lines
// below it, up to the next "$ " line or the end of the block.
#include <string>
#include <vector>

#include <glib.h>

#include "test-vek-query-run.hh"

using namespace VekQueryTest;

namespace {

constexpr std::string_view Fence = "```";
constexpr std::string_view Prompt = "$ ";
// An example whose output follows the clock says so in its comment.
constexpr std::string_view ClockMark = "depends on the clock";
// Too few examples found means the README's layout changed under the test.
constexpr size_t MinExamples = 10;

struct Example {
	size_t line; // of the command, in the README
	std::string command;
	std::string expected;
	bool clock;
};

std::vector<std::string>
readme_lines()
{
	const char* srcdir = g_getenv("G_TEST_SRCDIR");
	g_assert_nonnull(srcdir);
	g_autofree gchar* path = g_build_filename(srcdir, "README.md", nullptr);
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

// The examples of vek-query in the README's fenced blocks, in order.
std::vector<Example>
readme_examples()
{
	std::vector<Example> examples;
	bool in_block{false};
	bool in_example{false};
	const auto lines{readme_lines()};
	for (size_t i = 0; i < lines.size(); ++i) {
		const auto& line = lines[i];
		if (starts_with(line, Fence)) {
			in_block = !in_block;
			in_example = false;
		} else if (in_block && starts_with(line, Prompt)) {
			const auto command{line.substr(Prompt.size())};
			in_example = command.find("vek-query") != std::string::npos;
			if (in_example)
				examples.push_back({i + 1, command, "",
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
	g_test_message("README.md:%zu: $ %s", example.line, example.command.c_str());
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
	static const auto examples{readme_examples()};
	g_assert_cmpuint(examples.size(), >=, MinExamples);
	for (const auto& example : examples) {
		const auto path{"/vek-query/readme/line-" + std::to_string(example.line)};
		g_test_add_data_func(path.c_str(), &example, test_example);
	}
	return g_test_run();
}
