// One write of the whole line, so that lines of two processes that share
// standard error do not interleave.
#include "vek-cli-report.hh"

#include <cstdio>
#include <utility>

using namespace VekCli;

Reporter::Reporter(std::string program)
	: program_{std::move(program)}, charset_{Charset::of_locale()}
{
}

void
Reporter::say(std::string_view message) const
{
	const std::string line = charset_.readable(program_ + ": " + std::string{message}) + '\n';
	std::fwrite(line.data(), 1, line.size(), stderr);
	std::fflush(stderr);
}

int
Reporter::trouble(std::string_view message) const
{
	say(message);
	return ExitTrouble;
}

bool
Reporter::fail(std::string_view message) const
{
	say(message);
	return false;
}
