// The install test: builds the README's library example (C++) and a small C
// program against an install of this build, with nothing but the flags of
// `pkg-config --cflags --libs vek`, once linked to libvek.so and once, in a
// copy of the install without it, to libvek.a; and checks that libvek.so
// exports only the public interface.
//
// The install is `meson install --destdir` of the build directory, with
// vek.pc's prefix then pointed at the staged tree: what a --prefix install
// there gives, without configuring and compiling the build again.
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-support.hh"

namespace {

using Argv = std::vector<std::string>;

enum struct Linking { Shared, Static };

struct Row {
	const char* name;
	Linking linking;
	const char* compiler_var; // VEK_CC or VEK_CXX
	const char* source;       // under tests/install/, or README for the example
	const char* extension;    // of the source the compiler is given
};

// The directory that holds everything the test writes, in the build
// directory: made anew for each run, removed when every test has passed and
// kept for a look after a failure.
std::string scratch;

std::string
env(const char* name)
{
	const char* value = g_getenv(name);
	if (!value)
		g_error("%s is not set; run this test through meson test", name);
	return value;
}

// The words of a shell-quoted string, such as a compiler command or flags.
Argv
words_of(const std::string& text)
{
	Argv words;
	int argc = 0;
	char** argv = nullptr;
	if (!text.empty() && g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr)) {
		words.assign(argv, argv + argc);
		g_strfreev(argv);
	}
	return words;
}

// Runs argv with the environment changed by env_vars ("NAME=VALUE"); its
// standard output and exit status. A failure shows the command and its
// standard error.
struct Result {
	std::string out;
	int status;
};

Result
run(const Argv& argv, const Argv& env_vars = {})
{
	std::vector<char*> args;
	for (const auto& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	g_auto(GStrv) envp = g_get_environ();
	for (const auto& var : env_vars) {
		const auto eq = var.find('=');
		envp = g_environ_setenv(envp, var.substr(0, eq).c_str(),
		                        var.substr(eq + 1).c_str(), TRUE);
	}
	g_autofree char* out = nullptr;
	g_autofree char* err = nullptr;
	int wait_status = 0;
	g_autoptr(GError) error = nullptr;
	g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
	             &out, &err, &wait_status, &error);
	g_assert_no_error(error);
	g_autofree char* command = g_strjoinv(" ", args.data());
	const bool ok = g_spawn_check_wait_status(wait_status, nullptr);
	if (!ok)
		g_test_message("%s\n%s", command, err);
	return {out, ok ? 0 : 1};
}

std::string
read_file(const std::string& path)
{
	g_autofree char* text = nullptr;
	g_autoptr(GError) error = nullptr;
	g_file_get_contents(path.c_str(), &text, nullptr, &error);
	g_assert_no_error(error);
	return text;
}

void
write_file(const std::string& path, const std::string& text)
{
	g_autoptr(GError) error = nullptr;
	g_file_set_contents(path.c_str(), text.c_str(), -1, &error);
	g_assert_no_error(error);
}

// The install root for linking: <scratch>/shared holds the install as meson
// makes it, <scratch>/static a copy without libvek.so.
std::string
root_of(Linking linking)
{
	return scratch + (linking == Linking::Shared ? "/shared" : "/static");
}

std::string
libdir_of(Linking linking)
{
	return root_of(linking) + env("VEK_LIBDIR");
}

std::string
pc_path_of(Linking linking)
{
	return libdir_of(linking) + "/pkgconfig";
}

// vek.pc with its prefix moved to prefix; every other path must follow it.
void
move_prefix(const std::string& pc_file, const std::string& prefix)
{
	const std::string marker = "prefix=" + env("VEK_PREFIX") + "\n";
	std::string text = read_file(pc_file);
	const auto at = text.find(marker);
	g_assert_true(at == 0 || (at != std::string::npos && text[at - 1] == '\n'));
	text.replace(at, marker.size(), "prefix=" + prefix + "\n");
	write_file(pc_file, text);
}

// Installs the build into both roots, once.
void
stage_install()
{
	static bool staged = false;
	if (staged)
		return;
	const auto shared = root_of(Linking::Shared);
	const auto statik = root_of(Linking::Static);
	g_assert_cmpint(run({env("VEK_MESON"), "install", "--no-rebuild", "--quiet", "-C",
	                     env("MESON_BUILD_ROOT"), "--destdir", shared}).status, ==, 0);
	g_assert_cmpint(run({"cp", "-a", shared, statik}).status, ==, 0);
	g_autoptr(GDir) dir = g_dir_open(libdir_of(Linking::Static).c_str(), 0, nullptr);
	g_assert_nonnull(dir);
	while (const char* name = g_dir_read_name(dir))
		if (g_str_has_prefix(name, "libvek.so"))
			g_unlink((libdir_of(Linking::Static) + "/" + name).c_str());
	for (const auto linking : {Linking::Shared, Linking::Static})
		move_prefix(pc_path_of(linking) + "/vek.pc", root_of(linking) + env("VEK_PREFIX"));
	staged = true;
}

bool
installed(Linking linking)
{
	const char* file = linking == Linking::Shared ? "/libvek.so" : "/libvek.a";
	return g_file_test((libdir_of(Linking::Shared) + file).c_str(), G_FILE_TEST_EXISTS);
}

std::string
pkg_config(Linking linking, const char* what)
{
	const auto result = run({"pkg-config", what, "vek"},
	                        {"PKG_CONFIG_PATH=" + pc_path_of(linking)});
	g_assert_cmpint(result.status, ==, 0);
	return result.out;
}

std::vector<std::string>
lines_of(const std::string& text)
{
	std::vector<std::string> lines;
	for (size_t at = 0, end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(at, end - at));
	}
	return lines;
}

// The fenced blocks of the README's section heading, in order.
std::vector<std::string>
readme_blocks(const std::string& heading)
{
	const auto readme = read_file(g_test_get_filename(G_TEST_DIST, "README.md", nullptr));
	std::vector<std::string> blocks;
	bool in_section = false, in_block = false;
	for (const auto& line : lines_of(readme)) {
		if (!in_block && g_str_has_prefix(line.c_str(), "## "))
			in_section = line == heading;
		else if (in_section && g_str_has_prefix(line.c_str(), "```")) {
			if (!in_block)
				blocks.emplace_back();
			in_block = !in_block;
		} else if (in_block)
			blocks.back() += line + "\n";
	}
	return blocks;
}

// A program and what it prints.
struct Example {
	std::string code;
	std::string output;
};

// The README's library example, and what it prints: the block after it.
Example
readme_example()
{
	const auto blocks = readme_blocks("## Using the library");
	if (blocks.size() < 2)
		return {};
	return {blocks[0], blocks[1]};
}

// The source the row compiles, copied into the scratch directory, and what
// its program must print.
Example
source_of(const Row& row)
{
	if (g_str_equal(row.source, "README"))
		return readme_example();
	const auto path = g_test_get_filename(G_TEST_DIST, "tests", "install", row.source, nullptr);
	return {read_file(path), "/base/x/y\nvek-error-quark 70: cannot read /base/x/y\n"};
}

// A row: the program builds with the flags of vek.pc alone, runs, prints
// what it should and is linked the way the row says.
void
test_build(gconstpointer data)
{
	const auto& row = *static_cast<const Row*>(data);
	stage_install();
	if (!installed(row.linking)) {
		g_test_skip("this build makes no such library");
		return;
	}
	const auto example = source_of(row);
	g_assert_false(example.code.empty());
	g_assert_false(example.output.empty());
	const std::string src = scratch + "/" + row.name + row.extension;
	const std::string exe = scratch + "/" + row.name;
	write_file(src, example.code);

	Argv cmd = words_of(env(row.compiler_var));
	for (const auto& word : words_of(g_getenv("VEK_SANITIZE") ? g_getenv("VEK_SANITIZE") : ""))
		cmd.push_back(word);
	for (const auto& word : {"-Wall", "-Wextra", "-Werror", "-o"})
		cmd.push_back(word);
	cmd.push_back(exe);
	cmd.push_back(src);
	for (const auto& word : words_of(pkg_config(row.linking, "--cflags") + " " +
	                                 pkg_config(row.linking, "--libs")))
		cmd.push_back(word);
	g_assert_cmpint(run(cmd).status, ==, 0);

	const auto result = run({exe}, {"LD_LIBRARY_PATH=" + libdir_of(Linking::Shared)});
	g_assert_cmpint(result.status, ==, 0);
	g_assert_cmpstr(result.out.c_str(), ==, example.output.c_str());

	const auto dynamic = run({"readelf", "-d", exe});
	g_assert_cmpint(dynamic.status, ==, 0);
	const bool needs_libvek = dynamic.out.find("[libvek.so.0]") != std::string::npos;
	g_assert_true(needs_libvek == (row.linking == Linking::Shared));
}

// vek.pc names the include directory itself (so that <vek/...> resolves) and
// only paths under its prefix.
void
test_pc_file()
{
	stage_install();
	const auto cflags = pkg_config(Linking::Shared, "--cflags");
	const auto include = "-I" + root_of(Linking::Shared) + env("VEK_INCLUDEDIR") + " ";
	g_assert_true(g_str_has_prefix(cflags.c_str(), include.c_str()));
	const auto text = read_file(pc_path_of(Linking::Shared) + "/vek.pc");
	const auto first_line_end = text.find('\n');
	g_assert_cmpint(text.find(env("VEK_PREFIX") + "/", first_line_end), ==, std::string::npos);
}

// Every symbol that libvek.so defines is in the namespace Vek (functions,
// vtables, type information) or the C support library: no standard library
// instantiation, no helper of a source file.
void
test_exports()
{
	stage_install();
	if (!installed(Linking::Shared)) {
		g_test_skip("this build makes no shared library");
		return;
	}
	const auto nm = run({"nm", "-D", "--defined-only", "--format=posix",
	                     libdir_of(Linking::Shared) + "/libvek.so"});
	g_assert_cmpint(nm.status, ==, 0);
	static const char* const publics[] = {"_ZN3Vek", "_ZNK3Vek", "_ZTIN3Vek", "_ZTSN3Vek",
	                                      "_ZTVN3Vek", "vek_util_", "vek_canonicalize_filename",
	                                      "VEK_0 "};
	size_t count = 0;
	for (const auto& line : lines_of(nm.out)) {
		bool known = false;
		for (const auto* prefix : publics)
			known = known || g_str_has_prefix(line.c_str(), prefix);
		if (!known)
			g_test_message("exported: %s", line.c_str());
		g_assert_true(known);
		++count;
	}
	g_assert_cmpuint(count, >, 0);
}

const Row rows[] = {
	{"shared-cxx", Linking::Shared, "VEK_CXX", "README", ".cc"},
	{"shared-c", Linking::Shared, "VEK_CC", "example.c", ".c"},
	{"static-cxx", Linking::Static, "VEK_CXX", "README", ".cc"},
	{"static-c", Linking::Static, "VEK_CC", "example.c", ".c"},
};

void
remove_scratch()
{
	g_assert_cmpint(run({"rm", "-rf", scratch}).status, ==, 0);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	scratch = env("MESON_BUILD_ROOT") + "/test-install.d";
	remove_scratch();
	g_assert_cmpint(g_mkdir(scratch.c_str(), 0700), ==, 0);
	g_test_add_func("/install/pc-file", test_pc_file);
	g_test_add_func("/install/exports", test_exports);
	Vek::add_rows("/install/build", rows, test_build);
	const int status = g_test_run();
	if (status == 0)
		remove_scratch();
	return status;
}
