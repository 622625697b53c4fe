// The manual pages and the bash completions against the programs: each page
// renders without a warning from man, every long option that a program's
// --help lists is in its page and offered by its completion, and what the
// completions offer as processor and command names exists, and every field
// of vek find is in its page. The Markdown guides' links lead somewhere,
// and the README's Quick-start commands are ones build.sh takes. And the version
// that the programs print is the one that NEWS and the Debian changelog name,
// and the Debian package build depends on what build.sh installs.
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

#include "test-markdown.hh"
#include "test-programs.hh"
#include "test-support.hh"
#include "vek-search-proc.hh"

namespace {

using namespace VekTest;

std::string
source_path(const char* dir, const char* name)
{
	return g_test_get_filename(G_TEST_DIST, dir, name, nullptr);
}

struct PageRow {
	const char* name;
	const char* page;   // in doc/
	const char* locale; // man's output differs between ASCII and UTF-8
};

const PageRow page_rows[] = {
	{"vek.1/C", "vek.1", "C"},
	{"vek.1/UTF-8", "vek.1", "C.UTF-8"},
	{"vek-index.1/C", "vek-index.1", "C"},
	{"vek-index.1/UTF-8", "vek-index.1", "C.UTF-8"},
	{"vek-find.1/C", "vek-find.1", "C"},
	{"vek-find.1/UTF-8", "vek-find.1", "C.UTF-8"},
	{"vek-show.1/C", "vek-show.1", "C"},
	{"vek-show.1/UTF-8", "vek-show.1", "C.UTF-8"},
	{"vek-address.1/C", "vek-address.1", "C"},
	{"vek-address.1/UTF-8", "vek-address.1", "C.UTF-8"},
	{"vek-config.1/C", "vek-config.1", "C"},
	{"vek-config.1/UTF-8", "vek-config.1", "C.UTF-8"},
	{"vek-tag.1/C", "vek-tag.1", "C"},
	{"vek-tag.1/UTF-8", "vek-tag.1", "C.UTF-8"},
	{"vek-dump.1/C", "vek-dump.1", "C"},
	{"vek-dump.1/UTF-8", "vek-dump.1", "C.UTF-8"},
	{"vek-query.1/C", "vek-query.1", "C"},
	{"vek-query.1/UTF-8", "vek-query.1", "C.UTF-8"},
	{"vek-query-syntax.7/C", "vek-query-syntax.7", "C"},
	{"vek-query-syntax.7/UTF-8", "vek-query-syntax.7", "C.UTF-8"},
};

void
test_page_renders(gconstpointer data)
{
	const auto& row = *static_cast<const PageRow*>(data);
	const auto man = run({"man", "--warnings", "-l", source_path("doc", row.page)},
	                     {"MANWIDTH=80", std::string{"LC_ALL="} + row.locale});
	g_assert_true(man.ok);
	g_assert_cmpstr(man.err.c_str(), ==, "");
	g_assert_true(man.out.find("\nNAME\n") != std::string::npos);
	// man, whatis and apropos find a page by the name its NAME line gives
	// (man vek-find), which must be the file's.
	const std::string page{row.page};
	const auto name_line = "\n.SH NAME\n" + page.substr(0, page.rfind('.')) + " \\- ";
	g_assert_true(read_file(source_path("doc", row.page)).find(name_line) != std::string::npos);
}

// What the completion file offers for the command line words, the last of
// which is being completed; it is called as bash calls it.
std::vector<std::string>
completions(const char* file, const Argv& words)
{
	static const char script[] = R"(
source "$1" || exit 1
shift
registered=$(complete -p "$1") || exit 1
function=${registered#*-F }
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
"${function%% *}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
	Argv argv{"bash", "-c", script, "bash", source_path("completions", file)};
	argv.insert(argv.end(), words.begin(), words.end());
	// The completion reads the options from the programs' --help.
	g_autofree char* vek_dir = g_path_get_dirname(env("VEK").c_str());
	g_autofree char* vek_query_dir = g_path_get_dirname(env("VEK_QUERY").c_str());
	const auto bash = run(argv, {std::string{"PATH="} + vek_dir + ":" + vek_query_dir + ":" +
	                             g_getenv("PATH")});
	g_assert_true(bash.ok);
	std::vector<std::string> offered;
	for (const auto& line : lines_of(bash.out))
		if (!line.empty())
			offered.push_back(line);
	return offered;
}

bool
contains(const std::vector<std::string>& list, const std::string& item)
{
	for (const auto& entry : list)
		if (entry == item)
			return true;
	return false;
}

// The long options (without their dashes) of a GLib --help text.
std::vector<std::string>
long_options(const std::string& help)
{
	g_autoptr(GRegex) option = g_regex_new("^\\s+(?:-\\S, )?--([a-z0-9][a-z0-9-]*)",
	                                       G_REGEX_MULTILINE, GRegexMatchFlags{}, nullptr);
	std::vector<std::string> names;
	g_autoptr(GMatchInfo) match = nullptr;
	g_regex_match(option, help.c_str(), GRegexMatchFlags{}, &match);
	for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
		g_autofree char* name = g_match_info_fetch(match, 1);
		names.emplace_back(name);
	}
	return names;
}

struct ProgramRow {
	const char* name;
	const char* exe_var;  // the variable that holds the program's path
	const char* command;  // of vek, or nullptr
	const char* page;
	const char* completion;
};

const ProgramRow program_rows[] = {
	{"vek-query", "VEK_QUERY", nullptr, "vek-query.1", "vek-query"},
	{"vek-index", "VEK", "index", "vek-index.1", "vek"},
	{"vek-find", "VEK", "find", "vek-find.1", "vek"},
	{"vek-show", "VEK", "show", "vek-show.1", "vek"},
	{"vek-address", "VEK", "address", "vek-address.1", "vek"},
	{"vek-config", "VEK", "config", "vek-config.1", "vek"},
	{"vek-tag", "VEK", "tag", "vek-tag.1", "vek"},
	{"vek-dump", "VEK", "dump", "vek-dump.1", "vek"},
	{"vek-restore", "VEK", "restore", "vek-dump.1", "vek"},
};

// The program's words on a command line: its name, and the command.
Argv
program_words(const ProgramRow& row)
{
	Argv words{row.completion};
	if (row.command)
		words.push_back(row.command);
	return words;
}

void
test_options_known(gconstpointer data)
{
	const auto& row = *static_cast<const ProgramRow*>(data);
	Argv help_argv{env(row.exe_var)};
	if (row.command)
		help_argv.push_back(row.command);
	help_argv.push_back("--help");
	const auto help = run(help_argv);
	g_assert_true(help.ok);
	const auto page = read_file(source_path("doc", row.page));
	auto words = program_words(row);
	words.push_back("--");
	const auto offered = completions(row.completion, words);
	for (const auto& option : long_options(help.out)) {
		g_test_message("--%s", option.c_str());
		g_assert_true(page.find("\\-\\-" + option) != std::string::npos);
		g_assert_true(contains(offered, "--" + option) || contains(offered, "--" + option + "="));
	}
}

// The field names ("name:") that the FIELDS section of vek-find(1) sets in
// bold, in order.
std::vector<std::string>
page_fields()
{
	const auto page = read_file(source_path("doc", "vek-find.1"));
	const auto start = page.find("\n.SH FIELDS\n");
	g_assert_true(start != std::string::npos);
	const auto end = page.find("\n.SH ", start + 1);
	g_autoptr(GRegex) field = g_regex_new("^\\.BR? (.*)$", G_REGEX_MULTILINE,
	                                      GRegexMatchFlags{}, nullptr);
	g_autoptr(GRegex) name = g_regex_new("\\b([a-z]+):(?:\"|\\s|$)", GRegexCompileFlags{},
	                                     GRegexMatchFlags{}, nullptr);
	const auto section = page.substr(start, end - start);
	std::vector<std::string> names;
	g_autoptr(GMatchInfo) line = nullptr;
	g_regex_match(field, section.c_str(), GRegexMatchFlags{}, &line);
	for (; g_match_info_matches(line); g_match_info_next(line, nullptr)) {
		g_autofree char* text = g_match_info_fetch(line, 1);
		g_autoptr(GMatchInfo) match = nullptr;
		g_regex_match(name, text, GRegexMatchFlags{}, &match);
		for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
			g_autofree char* found = g_match_info_fetch(match, 1);
			if (!contains(names, found))
				names.emplace_back(found);
		}
	}
	return names;
}

// Every field of vek find is in vek-find(1), and what the page names is a
// field: the completion's field names are the page's, and the search
// processor knows each of them.
void
test_find_fields_documented()
{
	const auto documented = page_fields();
	std::vector<std::string> offered;
	for (const auto& word : completions("vek", {"vek", "find", ""}))
		if (word.back() == ':')
			offered.push_back(word.substr(0, word.size() - 1));
	g_assert_cmpuint(offered.size(), >, 0);
	const Vek::Search::SearchProc proc;
	for (const auto& name : offered) {
		g_test_message("%s:", name.c_str());
		g_assert_true(contains(documented, name));
		g_assert_false(proc.process_field(name).empty());
	}
	for (const auto& name : documented) {
		g_test_message("%s: in vek-find(1)", name.c_str());
		g_assert_true(contains(offered, name));
	}
}

// Every processor name that the completion offers is one vek-query takes.
void
test_processors_exist()
{
	const auto names = completions("vek-query", {"vek-query", "--processor", ""});
	g_assert_cmpuint(names.size(), >, 0);
	for (const auto& name : names) {
		g_test_message("%s", name.c_str());
		const auto parse = run({env("VEK_QUERY"), "--processor", name, "a"});
		g_assert_true(parse.status == 0 || parse.status == 1); // 2: unknown processor
	}
}

// The commands that vek --help lists ("  NAME  summary" lines after
// "Commands:") are what the completion offers, options aside.
void
test_commands_match()
{
	const auto help = run({env("VEK"), "--help"});
	g_assert_true(help.ok);
	std::vector<std::string> listed;
	bool in_commands = false;
	for (const auto& line : lines_of(help.out)) {
		if (line == "Commands:")
			in_commands = true;
		else if (line.empty())
			in_commands = false;
		else if (in_commands)
			listed.push_back(line.substr(2, line.find(' ', 2) - 2));
	}
	std::vector<std::string> offered;
	for (const auto& word : completions("vek", {"vek", ""}))
		if (word[0] != '-')
			offered.push_back(word);
	g_assert_true(offered == listed);
}

// The one version, in meson.build, is what the programs, NEWS and the
// Debian changelog say.
void
test_versions_agree()
{
	const auto version = env("VEK_VERSION");
	const auto vek_query = run({env("VEK_QUERY"), "--version"});
	const auto vek_query_says = "vek-query " + version + "\n";
	g_assert_cmpstr(vek_query.out.c_str(), ==, vek_query_says.c_str());
	const auto vek = run({env("VEK"), "--version"});
	const auto vek_says = "vek " + version + "\n";
	g_assert_cmpstr(vek.out.c_str(), ==, vek_says.c_str());
	const auto news = lines_of(read_file(g_test_get_filename(G_TEST_DIST, "NEWS", nullptr)));
	const auto news_says = "vek " + version;
	g_assert_cmpstr(news.at(0).c_str(), ==, news_says.c_str());
	const auto changelog = lines_of(read_file(source_path("debian", "changelog")));
	const auto changelog_says = "vek (" + version + ") ";
	g_assert_true(g_str_has_prefix(changelog.at(0).c_str(), changelog_says.c_str()));
}

// The names of the Debian packages in build.sh's list, "packages=(...)".
std::vector<std::string>
build_sh_packages()
{
	const auto text = read_file(g_test_get_filename(G_TEST_DIST, "build.sh", nullptr));
	const auto start = text.find("\npackages=(");
	g_assert_true(start != std::string::npos);
	const auto open = text.find('(', start);
	const auto close = text.find(')', open);
	std::vector<std::string> names;
	for (const auto& line : lines_of(text.substr(open + 1, close - open - 1)))
		for (const auto& word : words_of(line.substr(0, line.find('#'))))
			names.push_back(word);
	return names;
}

// The package names of debian/control's Build-Depends, without versions.
std::vector<std::string>
build_depends()
{
	std::string field;
	bool in_field = false;
	for (const auto& line : lines_of(read_file(source_path("debian", "control")))) {
		if (g_str_has_prefix(line.c_str(), "Build-Depends:")) {
			in_field = true;
			field += line.substr(line.find(':') + 1);
		} else if (in_field && (line.empty() || !g_ascii_isspace(line[0])))
			in_field = false;
		else if (in_field)
			field += line;
	}
	std::vector<std::string> names;
	g_auto(GStrv) entries = g_strsplit(field.c_str(), ",", -1);
	for (auto entry = entries; *entry; ++entry) {
		g_autofree char* name = g_strdup(*entry);
		name[strcspn(name, "(|[<")] = '\0';
		g_strstrip(name);
		if (*name)
			names.emplace_back(name);
	}
	return names;
}

// The package build has what build.sh installs, since it runs the same
// suite: a package added to one goes into the other.
void
test_build_depends_hold_build_sh()
{
	const auto depends = build_depends();
	g_assert_cmpuint(depends.size(), >, 0);
	for (const auto& name : build_sh_packages()) {
		if (!contains(depends, name))
			g_test_message("debian/control: Build-Depends lacks %s, which build.sh installs",
			               name.c_str());
		g_assert_true(contains(depends, name));
	}
}

// The anchor that a heading gets where Markdown is shown (GitHub's rule):
// lower case, blanks as hyphens, other ASCII punctuation dropped.
std::string
anchor_of(const std::string& heading)
{
	std::string anchor;
	for (const char c : heading) {
		if (c == ' ')
			anchor += '-';
		else if (g_ascii_isalnum(c) || c == '-' || c == '_' ||
		         static_cast<unsigned char>(c) >= 0x80)
			anchor += g_ascii_tolower(c);
	}
	return anchor;
}

// The anchors of a Markdown file's headings, outside fenced blocks.
std::vector<std::string>
anchors_of(const std::string& text)
{
	std::vector<std::string> anchors;
	bool in_block = false;
	for (const auto& line : lines_of(text)) {
		if (g_str_has_prefix(line.c_str(), "```"))
			in_block = !in_block;
		else if (!in_block && g_str_has_prefix(line.c_str(), "#")) {
			const auto start = line.find_first_not_of('#');
			if (start != std::string::npos && line[start] == ' ')
				anchors.push_back(anchor_of(line.substr(start + 1)));
		}
	}
	return anchors;
}

// Every relative link of every Markdown file, "[text](path#anchor)", names
// a file that exists and, with an anchor, a heading of that file: the
// README sends readers to the guides, and they to each other.
void
test_markdown_links()
{
	g_autoptr(GRegex) link = g_regex_new("\\]\\(([^)\\s]+)\\)", GRegexCompileFlags{},
	                                     GRegexMatchFlags{}, nullptr);
	size_t links = 0;
	for (const auto& file : markdown_files()) {
		const auto text = read_file(
			g_test_get_filename(G_TEST_DIST, file.c_str(), nullptr));
		g_autofree char* dir = g_path_get_dirname(file.c_str());
		g_autoptr(GMatchInfo) match = nullptr;
		g_regex_match(link, text.c_str(), GRegexMatchFlags{}, &match);
		for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
			g_autofree char* target = g_match_info_fetch(match, 1);
			const std::string href{target};
			if (href.find("://") != std::string::npos)
				continue;
			++links;
			g_test_message("%s: %s", file.c_str(), target);
			const auto hash = href.find('#');
			const auto target_file = hash == 0 ? file
			                                   : std::string{dir} + "/" +
			                                             href.substr(0, hash);
			const auto path = g_test_get_filename(G_TEST_DIST, target_file.c_str(),
			                                      nullptr);
			g_assert_true(g_file_test(path, G_FILE_TEST_EXISTS));
			if (hash != std::string::npos)
				g_assert_true(contains(anchors_of(read_file(path)),
				                       href.substr(hash + 1)));
		}
	}
	g_assert_cmpuint(links, >, 0);
}

// The commands of the README's first fenced block, the Quick start, that
// run build.sh (.ci/run runs its test command): build.sh's usage names each.
void
test_quick_start_commands()
{
	const auto readme = read_file(g_test_get_filename(G_TEST_DIST, "README.md", nullptr));
	const auto open = readme.find("\n```sh\n");
	g_assert_true(open != std::string::npos);
	const auto close = readme.find("\n```\n", open + 1);
	const auto build_sh = read_file(g_test_get_filename(G_TEST_DIST, "build.sh", nullptr));
	const auto usage_at = build_sh.find("usage: $0 [");
	g_assert_true(usage_at != std::string::npos);
	const auto usage = build_sh.substr(usage_at, build_sh.find(']', usage_at) - usage_at);
	std::vector<std::string> commands;
	for (const auto& line : lines_of(readme.substr(open + 1, close - open - 1))) {
		const auto words = words_of(line.substr(0, line.find('#')));
		if (words.size() >= 2 && words[0] == "./build.sh")
			commands.push_back(words[1]);
	}
	g_assert_true(contains(commands, "test"));
	for (const auto& command : commands) {
		g_test_message("./build.sh %s", command.c_str());
		g_assert_true(usage.find(command) != std::string::npos);
	}
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/docs/renders", page_rows, test_page_renders);
	Vek::add_rows("/docs/options", program_rows, test_options_known);
	g_test_add_func("/docs/find-fields", test_find_fields_documented);
	g_test_add_func("/docs/processors", test_processors_exist);
	g_test_add_func("/docs/commands", test_commands_match);
	g_test_add_func("/docs/versions", test_versions_agree);
	g_test_add_func("/docs/build-depends", test_build_depends_hold_build_sh);
	g_test_add_func("/docs/markdown-links", test_markdown_links);
	g_test_add_func("/docs/quick-start", test_quick_start_commands);
	return g_test_run();
}
