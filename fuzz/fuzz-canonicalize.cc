// vek_canonicalize_filename and its wrapper canonicalize_filename: an
// absolute path with no ".", ".." or empty components, at most two leading
// slashes and no trailing one, that canonicalising again leaves as it is;
// nothing, and a precondition report, for a relative relative_to.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz-checks.hh"
#include "vek-util.h"
#include "vek-utils.hh"

using namespace Vek;

// Paths whose text the input does not choose, to make joins of.
const char* const Base = "/base/dir";

// What the last byte makes of relative_to: none (the current directory),
// Base, or the text after the filename's NUL.
enum Relative : uint8_t { NoBase, FixedBase, FuzzedBase, Relatives };

// Exactly two leading slashes are kept; three or more become one.
constexpr size_t MaxLeadingSlashes = 2;

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	Fuzz::capture_logs();
	return 0;
}

static std::string
canonical(const std::string& filename, const char* relative_to)
{
	g_autofree gchar* canon = vek_canonicalize_filename(filename.c_str(), relative_to);
	Fuzz::check(canon != nullptr, "an absolute or missing base gives a path");
	return canon;
}

static void
check_canonical(const std::string& path)
{
	using Fuzz::check;
	const auto start = path.find_first_not_of('/');
	check(path.size() > 0 && path.front() == '/', "a canonical path is absolute");
	check(std::min(start, path.size()) <= MaxLeadingSlashes,
	      "at most two leading slashes stay");
	if (start == std::string::npos)
		return; // the root
	check(path.back() != '/', "no trailing slash but the root's");
	for (const auto& component : split(path.substr(start), "/"))
		check(!component.empty() && component != "." && component != "..",
		      "no empty, '.' or '..' components");
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const auto relative =
	    static_cast<Relative>(bytes.ConsumeIntegralInRange<uint8_t>(0, Relatives - 1));
	const auto rest{bytes.ConsumeRemainingBytesAsString()};
	const std::string filename{rest.c_str()};
	const std::string fuzzed_base{rest.size() > filename.size()
	                                  ? rest.substr(filename.size() + 1).c_str()
	                                  : ""};
	const char* relative_to = relative == NoBase      ? nullptr
	                          : relative == FixedBase ? Base
	                                                  : fuzzed_base.c_str();

	if (relative_to && !g_path_is_absolute(relative_to)) {
		Fuzz::check(!vek_canonicalize_filename(filename.c_str(), relative_to),
		            "a relative base is refused");
		Fuzz::check(Fuzz::take_logs().size() == 1, "a refused base is reported");
		return 0;
	}
	const auto canon{canonical(filename, relative_to)};
	check_canonical(canon);
	Fuzz::check(canonical(canon, nullptr) == canon, "a canonical path stays as it is");
	Fuzz::check(canonicalize_filename(filename, relative_to ? relative_to : "") == canon,
	            "the wrapper gives the same path");
	Fuzz::check(Fuzz::take_logs().empty(), "nothing is reported for a valid call");
	return 0;
}
