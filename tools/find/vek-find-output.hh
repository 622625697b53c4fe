// The forms in which `vek find` writes its matches: plain lines for people,
// JSON objects for programs, paths for a mail reader or xargs.
#ifndef VEK_FIND_OUTPUT_HH__
#define VEK_FIND_OUTPUT_HH__

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>
#include <xapian.h>

#include "vek-cli-charset.hh"
#include "vek-cli-json.hh"
#include "vek-record.hh"

namespace VekFind {

enum struct Format { Plain, Json, Path, Path0 };

// One match: its record, the file's absolute path and its tags; for a
// message, its key and, when asked for, every file of it.
struct Hit {
	Vek::Search::Record record;
	std::string path;
	std::vector<std::string> tags; // sorted
	Xapian::docid docid{};         // in the index searched, while it is open
	std::string thread;            // its thread's id, when asked for
	std::string key;               // the message's key (SlotMessage)
	std::vector<std::string> files; // absolute paths, in message_files' order
};

// The date and time of t in zone: in form (g_date_time_format's), or in
// RFC 3339 ("2020-07-01T14:00:00+02:00", "Z" for UTC) when form is
// nullptr; "" for 0, a message without a date.
std::string local_time(GTimeZone* zone, time_t t, const char* form = nullptr);

// The name of "Name <addr>", or the address when there is no name.
std::string sender_of(const std::string& from);

// The member name with text, as valid UTF-8: each byte that is not is
// U+FFFD.
void add_text(VekCli::Json::Writer& json, const char* name, const std::string& text);
// The same, null for empty text.
void add_text_or_null(VekCli::Json::Writer& json, const char* name, const std::string& text);

// Opens the JSON object of hit with what every JSON form of a message
// begins with: path, folder ("/" for the root, as maildir: writes it),
// message-id and date (RFC 3339 in zone, null for none).
void begin_message_json(VekCli::Json::Writer& json, const Hit& hit, GTimeZone* zone);

// Writes paths to out, each ended by a line end (Format::Path) or a NUL
// (Format::Path0); false when writing fails.
bool write_paths(FILE* out, Format format, const std::vector<std::string>& paths);

// Writes hits to out, one a line; plain lines are in charset and aligned in
// columns when out is a terminal. false when writing fails.
bool write_hits(FILE* out, Format format, const VekCli::Charset& charset,
                const std::vector<Hit>& hits);

} // namespace VekFind

#endif /* VEK_FIND_OUTPUT_HH__ */
