// The forms in which `vek find` writes its matches: plain lines for people,
// JSON objects for programs, paths for a mail reader or xargs.
#ifndef VEK_FIND_OUTPUT_HH__
#define VEK_FIND_OUTPUT_HH__

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include "vek-cli-charset.hh"
#include "vek-record.hh"

namespace VekFind {

enum struct Format { Plain, Json, Path, Path0 };

// One match: its record, the file's absolute path and its tags.
struct Hit {
	Vek::Search::Record record;
	std::string path;
	std::vector<std::string> tags; // sorted
};

// The date and time of t in zone: in form (g_date_time_format's), or in
// RFC 3339 ("2020-07-01T14:00:00+02:00", "Z" for UTC) when form is
// nullptr; "" for 0, a message without a date.
std::string local_time(GTimeZone* zone, time_t t, const char* form = nullptr);

// Writes hits to out, one a line; plain lines are in charset and aligned in
// columns when out is a terminal. false when writing fails.
bool write_hits(FILE* out, Format format, const VekCli::Charset& charset,
                const std::vector<Hit>& hits);

} // namespace VekFind

#endif /* VEK_FIND_OUTPUT_HH__ */
