// Errors and notes of vek's programs: one line each, "PROGRAM: message", on
// standard error in the character set of the user's locale.
#ifndef VEK_CLI_REPORT_HH__
#define VEK_CLI_REPORT_HH__

#include <string>
#include <string_view>

#include "vek-cli-charset.hh"
#include "vek-cli-exit.hh"

namespace VekCli {

class Reporter {
public:
	// For the program that people call program ("vek find"), in the
	// character set of the locale in force now: make it after setlocale.
	explicit Reporter(std::string program);
	Reporter(const Reporter&) = delete;
	Reporter& operator=(const Reporter&) = delete;

	const std::string& program() const { return program_; }
	const Charset& charset() const { return charset_; }

	// Writes "PROGRAM: message" and a line end; message is UTF-8, and is
	// written as the locale's character set spells it.
	void say(std::string_view message) const;

	// say(message), then ExitTrouble, for `return reporter.trouble(...)`.
	int trouble(std::string_view message) const;

	// say(message), then false, for a step that failed.
	bool fail(std::string_view message) const;

private:
	std::string program_;
	Charset charset_;
};

} // namespace VekCli

#endif /* VEK_CLI_REPORT_HH__ */
