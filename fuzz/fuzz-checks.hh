// What the fuzz targets share: a failed check that libFuzzer keeps as a
// crash, the properties that every parse result has, and a log handler that
// lets a target see what GLib logged.
#ifndef FUZZ_CHECKS_HH__
#define FUZZ_CHECKS_HH__

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vek-parser.hh"

namespace Fuzz {

// Aborts with what on standard error unless ok: libFuzzer then saves the
// input as a crash.
void check(bool ok, const char* what);

// The fuzz input as a string, NUL bytes included.
std::string as_string(const uint8_t* data, size_t size);

// Whether str is a time or size string: ten decimal digits, the open
// bounds included.
bool is_fixed_width(const std::string& str);

// What one parse gave, in comparable form.
struct Parsed {
	std::string tree;     // the text form
	std::string warnings; // one "pos: msg" line per warning
	std::string errors;   // what parse wrote to standard error

	bool operator==(const Parsed& rhs) const
	{
		return tree == rhs.tree && warnings == rhs.warnings && errors == rhs.errors;
	}
};

// What a processor lets parse_checked expect beyond what always holds.
struct Expect {
	bool invalid_fields; // it has names that are no field
	bool ordered_ranges; // process_range keeps the bounds it is given
};

// parse with standard error captured, checking the properties that hold
// for every query: the tree's shape, its text form, the warnings'
// positions (within the cleaned query) and messages. The tree goes to
// kept when given.
Parsed parse_checked(const std::string& query, Vek::ProcPtr proc, const Expect& expect,
                     Vek::Tree* kept = nullptr);

// Records every GLib log record from now on, instead of printing it.
void capture_logs();
// The records since the last call, as "domain: message" (domain may be
// empty), and forgets them.
std::vector<std::string> take_logs();

} // namespace Fuzz

#endif /* FUZZ_CHECKS_HH__ */
