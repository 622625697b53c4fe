// The entries read as every vek program's help has them.
#include "vek-cli-help.hh"

#include <cerrno>
#include <cstdio>

// Turns --help and --version into flags that the program reads after the parse; it then builds the
// text with help_of or version_line and returns write_answer's result as its exit status.
void
VekCli::take_over_help(GOptionContext* context, Asked& asked)
{
	g_option_context_set_help_enabled(context, FALSE);
	const GOptionEntry entries[] = {
		{"help", 'h', 0, G_OPTION_ARG_NONE, &asked.help, "Show this help and exit",
	         nullptr},
		{"version", 0, 0, G_OPTION_ARG_NONE, &asked.version, "Print the version and exit",
	         nullptr},
		{},
	};
	// GLib copies the entries but keeps their pointers into asked, so asked must live until the
	// parse is over.
	g_option_context_add_main_entries(context, entries, nullptr);
}

std::string
VekCli::help_of(GOptionContext* context)
{
	g_autofree gchar* text = g_option_context_get_help(context, TRUE, nullptr);
	return text;
}

int
VekCli::write_answer(const Reporter& reporter, const std::string& text)
{
	const std::string shown = reporter.charset().readable(text);
	errno = 0;
	// Output is buffered, so a full disk may show only at the flush.
	const bool written = std::fwrite(shown.data(), 1, shown.size(), stdout) == shown.size() &&
	                     std::fflush(stdout) == 0 && !std::ferror(stdout);
	if (written)
		return ExitOk;
	// Saved before the string building below can change errno.
	const int error = errno;
	return reporter.trouble(std::string{"cannot write standard output"} +
	                        (error ? std::string{": "} + g_strerror(error) : ""));
}

std::string
VekCli::version_line(const char* name)
{
	return std::string{name} + " " VEK_VERSION "\n";
}
