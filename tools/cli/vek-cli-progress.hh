// A progress line on a terminal: one line rewritten in place, and the
// words of a count that goes towards a total.
#ifndef VEK_CLI_PROGRESS_HH__
#define VEK_CLI_PROGRESS_HH__

#include <cstddef>
#include <cstdio>
#include <string>

namespace VekCli {

// Whether the terminal of $TERM takes no escapes: TERM unset, empty or
// "dumb" (Emacs' shell, some editors' consoles).
bool terminal_is_dumb();

class ProgressLine {
public:
	// Draws on out; on a dumb terminal without escapes, by a carriage
	// return and blanks over what was there.
	ProgressLine(FILE* out, bool dumb) : out_{out}, dumb_{dumb} {}
	ProgressLine(const ProgressLine&) = delete;
	ProgressLine& operator=(const ProgressLine&) = delete;

	// text (one line, no line end) in place of the line drawn before.
	void draw(const std::string& text);
	// Clears the line, so that a warning or the summary starts clean.
	void clear();

private:
	FILE* out_;
	bool dumb_;
	size_t drawn_{}; // the bytes of the line drawn; 0 for none
};

// "DONE/TOTAL UNIT", and once a rate can be told from the time taken
// (seconds since the start), ", RATE/s, M:SS left":
// progress_text(500, 2000, 2.0, "messages") is
// "500/2000 messages, 250/s, 0:06 left"; progress_text(1, 2000, 0.1,
// "messages") is "1/2000 messages".
std::string progress_text(size_t done, size_t total, double seconds, const char* unit);

// seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string duration_text(double seconds);

} // namespace VekCli

#endif /* VEK_CLI_PROGRESS_HH__ */
