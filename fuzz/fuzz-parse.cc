// parse with the check processor: any query gives a well-formed tree and
// warnings within the text, the same every time, and nothing on standard
// error.
#include <memory>

#include "fuzz-checks.hh"

using namespace Vek;

static const std::unique_ptr<ProcIface> dummy_proc{std::make_unique<DummyProc>()};

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const auto query{Fuzz::as_string(data, size)};
	// Every name is a field and the bounds come back as given.
	const Fuzz::Expect expect{false, true};

	const auto first{Fuzz::parse_checked(query, dummy_proc, expect)};
	Fuzz::check(first.errors.empty(), "the check processor raises nothing");
	Fuzz::check(Fuzz::parse_checked(query, dummy_proc, expect) == first,
	            "parsing a query twice gives the same tree and warnings");
	return 0;
}
