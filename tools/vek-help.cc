// The help entry reads as vek-query's does.
#include "vek-help.hh"

#include <cstdio>

// Replaces GLib's built-in help with a flag that parsing sets, so the caller can then fetch the
// text and turn a failed write into exit status 2.
void
VekTool::take_over_help(GOptionContext* context, gboolean* asked)
{
	g_option_context_set_help_enabled(context, FALSE);
	// GLib copies this array, so it may be local, but asked must outlive the parsing.
	const GOptionEntry entries[] = {
		{"help", 'h', 0, G_OPTION_ARG_NONE, asked, "Show this help and exit", nullptr},
		{},
	};
	g_option_context_add_main_entries(context, entries, nullptr);
}

std::string
VekTool::help_of(GOptionContext* context)
{
	g_autofree gchar* text = g_option_context_get_help(context, TRUE, nullptr);
	return text;
}

int
VekTool::write_help(const std::string& text)
{
	// A short text may only fill the buffer, so on a full device fwrite succeeds and the flush
	// fails.
	const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
	                     std::fflush(stdout) == 0 && !std::ferror(stdout);
	if (!written)
		std::fprintf(stderr, "%s: cannot write standard output\n", g_get_prgname());
	return written ? 0 : 2;
}
