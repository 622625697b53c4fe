// Ctrl-C and SIGTERM as a request to stop: a long run (vek index, vek tag)
// ends at its next step, keeping what it committed, and exits with the
// status of the signal (exit_for_signal). A second signal ends it at once.
#ifndef VEK_CLI_STOP_HH__
#define VEK_CLI_STOP_HH__

#include <signal.h>

#include <atomic>

namespace VekCli {

// Set by the first SIGINT or SIGTERM once catch_stop_signals has run.
extern std::atomic<bool> stop_requested;
// That signal's number.
extern volatile sig_atomic_t stop_signal;

// Turns the first SIGINT or SIGTERM into stop_requested; the next one has
// its default action again.
void catch_stop_signals();

} // namespace VekCli

#endif /* VEK_CLI_STOP_HH__ */
