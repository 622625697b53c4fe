// split: the pieces joined with the separator give the text back, no
// piece holds the separator, the empty text gives no piece and an empty
// separator is refused with a precondition report.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz-checks.hh"
#include "vek-utils.hh"

using namespace Vek;

// Separators this long find matches in fuzzed text often enough.
constexpr uint8_t MaxSeparator = 3;

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	Fuzz::capture_logs();
	return 0;
}

static std::string
joined(const StringVec& pieces, const std::string& sepa)
{
	std::string text;
	for (size_t i = 0; i != pieces.size(); ++i)
		text += (i ? sepa : "") + pieces[i];
	return text;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const auto sepa_length = bytes.ConsumeIntegralInRange<size_t>(0, MaxSeparator);
	// GLib sees both texts up to their first NUL.
	const std::string sepa{bytes.ConsumeBytesAsString(sepa_length).c_str()};
	const std::string str{bytes.ConsumeRemainingBytesAsString().c_str()};

	const auto pieces{split(str, sepa)};
	const auto logs{Fuzz::take_logs()};
	if (sepa.empty()) {
		Fuzz::check(pieces.empty() && logs.size() == 1,
		            "an empty separator is refused and reported");
		return 0;
	}
	Fuzz::check(logs.empty(), "nothing is reported for a separator");
	Fuzz::check(pieces.empty() == str.empty(), "only the empty text gives no piece");
	for (const auto& piece : pieces)
		Fuzz::check(piece.find(sepa) == std::string::npos, "no piece holds the separator");
	Fuzz::check(str.empty() || joined(pieces, sepa) == str,
	            "the pieces and separators give the text");
	return 0;
}
