// SA_RESETHAND gives the second signal its default action: a run that does
// not reach its next step soon still ends when asked twice.
#include "vek-cli-stop.hh"

std::atomic<bool> VekCli::stop_requested{false};
volatile sig_atomic_t VekCli::stop_signal = 0;

namespace {

void
on_stop_signal(int signo)
{
	VekCli::stop_signal = signo;
	VekCli::stop_requested = true;
}

} // namespace

void
VekCli::catch_stop_signals()
{
	struct sigaction action {};
	action.sa_handler = on_stop_signal;
	action.sa_flags = SA_RESTART | SA_RESETHAND;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}
