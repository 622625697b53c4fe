// --help and --version for vek's programs. GLib's own --help writes the
// text and exits 0 even when the write failed, so the programs turn it off
// and answer here, with the exit status that a failed write deserves.
#ifndef VEK_CLI_HELP_HH__
#define VEK_CLI_HELP_HH__

#include <string>

#include <glib.h>

#include "vek-cli-report.hh"

namespace VekCli {

// What the command line asked for instead of a run.
struct Asked {
	gboolean help{FALSE};
	gboolean version{FALSE};
};

// Makes context answer -h, --help and --version by setting asked instead
// of by writing and exiting; call after the program's own entries, before
// the context parses.
void take_over_help(GOptionContext* context, Asked& asked);

// The text that --help shows for context, in UTF-8.
std::string help_of(GOptionContext* context);

// Writes text (UTF-8) to standard output in the locale's character set:
// ExitOk, or ExitTrouble with a word on standard error when it could not
// be written.
int write_answer(const Reporter& reporter, const std::string& text);

// The --version line of the program named name ("vek", "vek-query").
std::string version_line(const char* name);

} // namespace VekCli

#endif /* VEK_CLI_HELP_HH__ */
