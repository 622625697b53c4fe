// The exit status of every vek program, as grep has it: 0 when the program
// did what was asked (found matches, indexed, parsed every query), 1 when
// it found nothing or some query did not parse, 2 for trouble (bad options,
// an input it cannot read, an output it cannot write). Header only, and of
// the C++ language alone: the launcher, which links no more, uses it too.
#ifndef VEK_CLI_EXIT_HH__
#define VEK_CLI_EXIT_HH__

namespace VekCli {

enum Exit : int {
	ExitOk = 0,
	ExitNone = 1,
	ExitTrouble = 2,
};

// The status of a program that a signal stopped, as the shell reports one
// that the signal killed.
constexpr int
exit_for_signal(int signo)
{
	return 128 + signo;
}

} // namespace VekCli

#endif /* VEK_CLI_EXIT_HH__ */
