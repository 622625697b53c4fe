// The document data of a message: what `vek find` prints without opening
// the file.
#ifndef VEK_RECORD_HH__
#define VEK_RECORD_HH__

#include <cstdint>
#include <ctime>
#include <string>

namespace Vek::Search {

struct Record {
	std::string path;   // below the Maildir root, "cur/..." or "a/b/new/..."
	std::string folder; // the folder below the root: "" or "/archive/2024"
	std::string msgid;  // without the angle brackets
	time_t date{};      // 0 when the message has no usable date
	std::string from;   // as displayed: "Name <addr>", decoded to UTF-8
	std::string to;
	std::string subject;
	std::string flags; // the flag terms, blank separated
	uint64_t size{};   // of the file, in bytes
	std::string cc{};  // as displayed, as from and to
	std::string in_reply_to{}; // the message id it answers, without angle brackets
	std::string references{};  // the ids of its References, blank separated
	std::string tags{}; // as the tag terms hold them, blank separated (set_tags)
};

// The record as document data; decode gives it back: path and folder to
// the byte, the header fields with their line ends as blanks.
std::string encode_record(const Record& record);
// false when data is no record of this schema version.
bool decode_record(const std::string& data, Record& record);

} // namespace Vek::Search

#endif /* VEK_RECORD_HH__ */
