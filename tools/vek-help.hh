// --help for vek's commands. GLib's own --help writes the text and exits 0
// even when the write failed, so the commands turn it off and answer it
// here, with the exit status that a failed write deserves.
#ifndef VEK_HELP_HH__
#define VEK_HELP_HH__

#include <string>

#include <glib.h>

namespace VekTool {

// Makes context answer -h and --help by setting *asked instead of by
// writing and exiting; call before the context parses.
void take_over_help(GOptionContext* context, gboolean* asked);

// The text that --help shows for context.
std::string help_of(GOptionContext* context);

// Writes text to standard output: 0, or 2 (with a word on standard error)
// when it could not be written.
int write_help(const std::string& text);

} // namespace VekTool

#endif /* VEK_HELP_HH__ */
