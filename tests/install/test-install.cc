// The install test: builds the library's example (C++, in doc/library.md)
// and a small C program against an install of this build, with nothing but
// the flags of `pkg-config --cflags --libs vek`, once linked to libvek.so
// and once, in a copy of the install without it, to libvek.a; and checks
// that every installed header compiles so and that libvek.so exports only
// the public interface.
//
// The install is `meson install --destdir` of the build directory, with
// vek.pc's prefix then pointed at the staged tree: what a --prefix install
// there gives, without configuring and compiling the build again.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "test-programs.hh"
#include "test-support.hh"

namespace {

using namespace VekTest;

enum struct Linking { Shared, Static };

struct Row {
	const char* name;
	Linking linking;
	const char* compiler_var; // VEK_CC or VEK_CXX
	const char* standard;     // the headers need C++17, which not every compiler defaults to
	const char* source;       // under tests/install/, or README: doc/library.md's example
	const char* extension;    // of the source the compiler is given
};

// The directory that holds everything the test writes, in the build
// directory: made anew for each run, removed when every test has passed and
// kept for a look after a failure.
std::string scratch;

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
	g_assert_true(run({env("VEK_MESON"), "install", "--no-rebuild", "--quiet", "-C",
	                   env("MESON_BUILD_ROOT"), "--destdir", shared}).ok);
	g_assert_true(run({"cp", "-a", shared, statik}).ok);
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
	g_assert_true(result.ok);
	return result.out;
}

// A fenced block of doc/library.md: its language ("cpp" after the fence) and
// text.
struct Block {
	std::string language;
	std::string text;
};

// The fenced blocks of doc/library.md's section heading, in order.
std::vector<Block>
readme_blocks(const std::string& heading)
{
	const auto readme = read_file(
		g_test_get_filename(G_TEST_DIST, "doc", "library.md", nullptr));
	std::vector<Block> blocks;
	bool in_section = false, in_block = false;
	for (const auto& line : lines_of(readme)) {
		if (!in_block && g_str_has_prefix(line.c_str(), "## "))
			in_section = line == heading;
		else if (in_section && g_str_has_prefix(line.c_str(), "```")) {
			if (!in_block)
				blocks.push_back({line.substr(3), {}});
			in_block = !in_block;
		} else if (in_block)
			blocks.back().text += line + "\n";
	}
	return blocks;
}

// A program and what it prints.
struct Example {
	std::string code;
	std::string output;
};

// The library's example in doc/library.md (its C++ block) and what it prints (the
// block after it).
Example
readme_example()
{
	const auto blocks = readme_blocks("## Using the library");
	for (size_t i = 0; i + 1 < blocks.size(); ++i)
		if (blocks[i].language == "cpp")
			return {blocks[i].text, blocks[i + 1].text};
	return {};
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

// The compiler command of the variable compiler_var, for the language
// standard, strict about warnings, sanitized as the build is.
Argv
compiler(const char* compiler_var, const char* standard)
{
	Argv cmd = words_of(env(compiler_var));
	for (const auto& word : words_of(g_getenv("VEK_SANITIZE") ? g_getenv("VEK_SANITIZE") : ""))
		cmd.push_back(word);
	for (const auto& word : {standard, "-Wall", "-Wextra", "-Werror"})
		cmd.push_back(word);
	return cmd;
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

	auto cmd = compiler(row.compiler_var, row.standard);
	for (const auto& word : Argv{"-o", exe, src})
		cmd.push_back(word);
	for (const auto& word : words_of(pkg_config(row.linking, "--cflags") + " " +
	                                 pkg_config(row.linking, "--libs")))
		cmd.push_back(word);
	g_assert_true(run(cmd).ok);

	const auto result = run({exe}, {"LD_LIBRARY_PATH=" + libdir_of(Linking::Shared)});
	g_assert_true(result.ok);
	g_assert_cmpstr(result.out.c_str(), ==, example.output.c_str());

	const auto dynamic = run({"readelf", "-d", exe});
	g_assert_true(dynamic.ok);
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

// Every installed header compiles with the flags of vek.pc, so that none
// includes one that is not installed or not where it looks.
void
test_every_header()
{
	stage_install();
	const auto includedir = root_of(Linking::Shared) + env("VEK_INCLUDEDIR") + "/vek";
	g_autoptr(GDir) dir = g_dir_open(includedir.c_str(), 0, nullptr);
	g_assert_nonnull(dir);
	std::string code;
	size_t headers = 0;
	while (const char* name = g_dir_read_name(dir)) {
		code += std::string{"#include <vek/"} + name + ">\n";
		++headers;
	}
	g_assert_cmpuint(headers, >, 0);
	const auto src = scratch + "/every-header.cc";
	write_file(src, code + "int main() { return 0; }\n");
	auto cmd = compiler("VEK_CXX", "-std=c++17");
	for (const auto& word : Argv{"-fsyntax-only", src})
		cmd.push_back(word);
	for (const auto& word : words_of(pkg_config(Linking::Shared, "--cflags")))
		cmd.push_back(word);
	g_assert_true(run(cmd).ok);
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
	g_assert_true(nm.ok);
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

// The library's exports against debian/libvek0.symbols, which dpkg holds
// the package's library to when it builds it: a symbol of the file that
// the library lost (removed, or its signature changed) breaks the ABI; one
// that the file lacks is new and goes into the file with the version that
// brings it. Symbols are "NAME@VEK_0", C++ names demangled, as the file
// has them. Weak ones (inline functions, vtables and type information of
// classes without a key function), which the compiler's choices add or
// drop and every caller emits for itself, are optional in the file and
// left out here.
void
test_symbols_file()
{
	stage_install();
	if (!installed(Linking::Shared)) {
		g_test_skip("this build makes no shared library");
		return;
	}
	const auto nm = run({"nm", "-D", "--defined-only", "--demangle",
	                     libdir_of(Linking::Shared) + "/libvek.so"});
	g_assert_true(nm.ok);
	std::set<std::string> exported;
	for (const auto& line : lines_of(nm.out)) {
		// "ADDRESS TYPE NAME", NAME with blanks of its own.
		const auto type_at = line.find(' ');
		if (type_at == std::string::npos || type_at + 3 > line.size())
			continue;
		if (std::string_view{"VWvw"}.find(line[type_at + 1]) != std::string_view::npos)
			continue;
		std::string name = line.substr(type_at + 3);
		const auto at = name.find("@@");
		exported.insert(at == std::string::npos ? name + "@" + name : name.erase(at, 1));
	}
	const auto file = read_file(
		g_test_get_filename(G_TEST_DIST, "debian", "libvek0.symbols", nullptr));
	std::set<std::string> listed;
	for (const auto& line : lines_of(file)) {
		// " (c++)\"NAME@NODE\" VERSION" or " NAME@NODE VERSION".
		if (line.empty() || line[0] != ' ' || line.find("optional)") != std::string::npos)
			continue;
		constexpr std::string_view Cxx = " (c++)\"";
		const bool cxx = line.compare(0, Cxx.size(), Cxx) == 0;
		const auto start = cxx ? Cxx.size() : 1;
		listed.insert(line.substr(start, line.find(cxx ? '"' : ' ', start) - start));
	}
	bool same = true;
	for (const auto& name : listed)
		if (!exported.count(name)) {
			g_test_message("lost, an ABI break: %s", name.c_str());
			same = false;
		}
	for (const auto& name : exported)
		if (!listed.count(name)) {
			// C++ names are demangled; C names have no "::".
			const bool cxx = name.find("::") != std::string::npos;
			g_test_message("new, to add to debian/libvek0.symbols: %s%s%s VERSION",
			               cxx ? "(c++)\"" : "", name.c_str(), cxx ? "\"" : "");
			same = false;
		}
	g_assert_true(same);
}

// vek is a launcher that links no library of the project's or GLib's, nor
// the shared C++ runtime, whose start alone costs a millisecond; it finds
// its command modules through its RUNPATH, the private directory where they
// are installed.
void
test_program_modules()
{
	stage_install();
	const auto vek = root_of(Linking::Shared) + env("VEK_BINDIR") + "/vek";
	const auto dynamic = run({"readelf", "-d", vek});
	g_assert_true(dynamic.ok);
	const auto runpath = "Library runpath: [" + env("VEK_MODULEDIR") + "]";
	g_assert_true(dynamic.out.find(runpath) != std::string::npos);
	for (const char* library : {"[libglib", "[libxapian", "[libgmime", "[libvek", "[libstdc++"})
		g_assert_true(dynamic.out.find(library) == std::string::npos);
	const auto modules = root_of(Linking::Shared) + env("VEK_MODULEDIR");
	// A search loads no mail parser, and so neither GIO nor GPGME.
	const auto find = run({"readelf", "-d", modules + "/vek-find.so"});
	g_assert_true(find.ok);
	for (const char* library : {"[libgmime", "[libgio", "[libgpgme", "[libjson-glib"})
		g_assert_true(find.out.find(library) == std::string::npos);
	for (const char* command : {"index", "find"}) {
		g_assert_true(g_file_test((modules + "/vek-" + command + ".so").c_str(),
		                          G_FILE_TEST_IS_REGULAR));
		// The staged modules are where the RUNPATH does not look.
		const auto help = run({vek, command, "--help"}, {"LD_LIBRARY_PATH=" + modules});
		g_assert_true(help.ok);
		g_assert_true(help.out.find(std::string{"vek "} + command + " [OPTION") != std::string::npos);
	}
}

// `man vek-find` and the rest find their own page once installed: the
// staged manual pages, looked up by name, show the page's name in NAME. A
// command that shares a page (vek restore, in vek-dump(1)) has a link page
// that leads there.
struct PageRow {
	const char* name;
	const char* section;
	const char* shows; // the NAME of the page it leads to, or nullptr: its own
};

const PageRow page_rows[] = {
	{"vek", "1", nullptr},
	{"vek-index", "1", nullptr},
	{"vek-find", "1", nullptr},
	{"vek-show", "1", nullptr},
	{"vek-address", "1", nullptr},
	{"vek-config", "1", nullptr},
	{"vek-tag", "1", nullptr},
	{"vek-dump", "1", nullptr},
	{"vek-restore", "1", "vek-dump"},
	{"vek-query", "1", nullptr},
	{"vek-query-syntax", "7", nullptr},
};

void
test_man_page(gconstpointer data)
{
	const auto& row = *static_cast<const PageRow*>(data);
	stage_install();
	const auto mandir = root_of(Linking::Shared) + env("VEK_MANDIR");
	const auto man = run({"man", "-M", mandir, row.section, row.name},
	                     {"MANWIDTH=80", "LC_ALL=C", "MANPAGER=cat", "PAGER=cat"});
	g_assert_true(man.ok);
	// Justified, the blanks around the dash may be more than one.
	const auto name_line = std::string{"NAME\n       "} + (row.shows ? row.shows : row.name) +
	                       " ";
	g_assert_true(man.out.find(name_line) != std::string::npos);
}

const Row rows[] = {
	{"shared-cxx", Linking::Shared, "VEK_CXX", "-std=c++17", "README", ".cc"},
	{"shared-c", Linking::Shared, "VEK_CC", "-std=c11", "example.c", ".c"},
	{"static-cxx", Linking::Static, "VEK_CXX", "-std=c++17", "README", ".cc"},
	{"static-c", Linking::Static, "VEK_CC", "-std=c11", "example.c", ".c"},
};

void
remove_scratch()
{
	g_assert_true(run({"rm", "-rf", scratch}).ok);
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
	g_test_add_func("/install/symbols-file", test_symbols_file);
	g_test_add_func("/install/every-header", test_every_header);
	g_test_add_func("/install/program-modules", test_program_modules);
	Vek::add_rows("/install/man", page_rows, test_man_page);
	Vek::add_rows("/install/build", rows, test_build);
	const int status = g_test_run();
	if (status == 0)
		remove_scratch();
	return status;
}
