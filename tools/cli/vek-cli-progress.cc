// A rate is told only after a second and a hundred items: the first items
// of a run come at any speed (a cold cache, a large first message), and an
// estimate from them is wild ("1/20000 messages, 11/s, 31:05 left").
#include "vek-cli-progress.hh"

#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace {

// The least time and count that a rate is told from.
constexpr double MinRateSeconds = 1.0;
constexpr size_t MinRateItems = 100;

// Back to the line's start, and clear to its end.
constexpr const char* ClearLine = "\r\033[K";

} // namespace

bool
VekCli::terminal_is_dumb()
{
	const char* term = std::getenv("TERM");
	return !term || !*term || std::strcmp(term, "dumb") == 0;
}

void
VekCli::ProgressLine::draw(const std::string& text)
{
	if (!dumb_) {
		std::fprintf(out_, "%s%s", ClearLine, text.c_str());
	} else {
		// Blanks over what the new line leaves of the old.
		const size_t blanks = drawn_ > text.size() ? drawn_ - text.size() : 0;
		std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(blanks), "");
	}
	std::fflush(out_);
	drawn_ = text.size();
}

void
VekCli::ProgressLine::clear()
{
	if (!drawn_)
		return;
	if (!dumb_)
		std::fputs(ClearLine, out_);
	else
		std::fprintf(out_, "\r%*s\r", static_cast<int>(drawn_), "");
	std::fflush(out_);
	drawn_ = 0;
}

std::string
VekCli::progress_text(size_t done, size_t total, double seconds, const char* unit)
{
	g_autofree char* count = g_strdup_printf("%zu/%zu %s", done, total, unit);
	std::string text = count;
	if (seconds < MinRateSeconds || done < MinRateItems)
		return text;
	const double rate = done / seconds;
	const double left = (total > done ? total - done : 0) / rate;
	g_autofree char* more = g_strdup_printf(", %.0f/s, %s left", rate,
	                                        duration_text(left).c_str());
	return text + more;
}

std::string
VekCli::duration_text(double seconds)
{
	const long s = static_cast<long>(seconds + 0.5);
	g_autofree char* text = s >= 3600 ? g_strdup_printf("%ld:%02ld:%02ld", s / 3600,
	                                                    s / 60 % 60, s % 60)
	                                  : g_strdup_printf("%ld:%02ld", s / 60, s % 60);
	return text;
}
