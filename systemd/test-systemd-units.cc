// The systemd user units as systemd-analyze verify reads them: no unknown
// key, no missing unit, a command that exists (the service is made to run
// the build's vek). Skips where systemd-analyze is missing.
#include <cstring>
#include <string>

#include <glib.h>

#include "test-programs.hh"
#include "test-support.hh"

using namespace VekTest;

namespace {

struct UnitRow {
	const char* name;
	const char* file;     // in systemd/
	const char* contains; // a line the unit must hold
};

const UnitRow unit_rows[] = {
	{"service", "vek-index.service.in", "ExecStart=@BINDIR@/vek index --quiet\n"},
	{"path", "vek-index.path", "Unit=vek-index.service\n"},
	{"timer", "vek-index.timer", "OnUnitActiveSec=5min\n"},
};

struct ScratchDir : Vek::ScratchDir {
	ScratchDir() : Vek::ScratchDir{"test-systemd-units-XXXXXX"} {}
};

// Every unit in a directory of its own, the service's @BINDIR@ the build's.
std::string
units_in(const ScratchDir& dir)
{
	g_autofree char* bindir = g_path_get_dirname(env("VEK").c_str());
	for (const auto& row : unit_rows) {
		std::string text = read_file(
			g_test_get_filename(G_TEST_DIST, "systemd", row.file, nullptr));
		for (auto at = text.find("@BINDIR@"); at != std::string::npos;
		     at = text.find("@BINDIR@"))
			text.replace(at, 8, bindir);
		std::string name = row.file;
		if (g_str_has_suffix(name.c_str(), ".in"))
			name.resize(name.size() - 3);
		g_assert_true(g_file_set_contents((dir / name.c_str()).c_str(), text.c_str(), -1,
		                                  nullptr));
	}
	return dir.path;
}

void
test_unit(gconstpointer data)
{
	const auto& row = *static_cast<const UnitRow*>(data);
	const std::string text = read_file(
		g_test_get_filename(G_TEST_DIST, "systemd", row.file, nullptr));
	g_assert_nonnull(std::strstr(text.c_str(), row.contains));
	g_autofree char* analyze = g_find_program_in_path("systemd-analyze");
	if (!analyze) {
		g_test_skip("no systemd-analyze here (apt-get install systemd)");
		return;
	}
	ScratchDir dir;
	(void)units_in(dir);
	std::string name = row.file;
	if (g_str_has_suffix(name.c_str(), ".in"))
		name.resize(name.size() - 3);
	// As the system manager reads them: the user manager's verify needs
	// a running session, which a build has not; the keys are the same.
	const auto ran = run({analyze, "verify", "--man=no", dir / name.c_str()});
	g_assert_cmpstr(ran.err.c_str(), ==, "");
	g_assert_cmpint(ran.status, ==, 0);
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/systemd/unit", unit_rows, test_unit);
	return g_test_run();
}
