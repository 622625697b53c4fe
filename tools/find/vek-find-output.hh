// The forms in which `vek find` writes its matches: plain lines for people,
// JSON objects for programs, paths for a mail reader or xargs.
#ifndef VEK_FIND_OUTPUT_HH__
#define VEK_FIND_OUTPUT_HH__

#include <cstdio>
#include <string>
#include <vector>

#include "vek-cli-charset.hh"
#include "vek-record.hh"

namespace VekFind {

enum struct Format { Plain, Json, Path };

// One match: its record, the file's absolute path and its tags.
struct Hit {
	Vek::Search::Record record;
	std::string path;
	std::vector<std::string> tags; // sorted
};

// Writes hits to out, one a line; plain lines are in charset and aligned in
// columns when out is a terminal. false when writing fails.
bool write_hits(FILE* out, Format format, const VekCli::Charset& charset,
                const std::vector<Hit>& hits);

} // namespace VekFind

#endif /* VEK_FIND_OUTPUT_HH__ */
