// One mail file read and parsed (GMime): the parts of it that the index
// holds, as UTF-8 text.
#ifndef VEK_MESSAGE_HH__
#define VEK_MESSAGE_HH__

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Vek::Search {

struct Mailbox {
	std::string name; // display name, decoded; may be empty
	std::string addr; // the address as written, "user@host"
};

struct Message {
	std::string msgid; // without angle brackets
	// The hex SHA-1 of the file's bytes as read, for a message without a
	// Message-ID (message_key); empty for one with.
	std::string content_sha1;
	time_t date{};     // valid only when has_date
	bool has_date{};
	std::vector<Mailbox> from, to, cc, bcc;
	std::string from_text, to_text, cc_text; // as displayed: "Name <addr>, ..."
	std::string in_reply_to;                 // without angle brackets
	std::vector<std::string> references;     // the same, oldest first
	std::string subject;
	// The body as pieces of text: text parts (HTML as its text), the names
	// of attachments, a forwarded message's subject. A phrase never spans
	// two pieces.
	std::vector<std::string> body;
	std::vector<std::string> attachments; // the file names, also in body
	bool has_attachment{};
	// What was wrong with the file although it was read, for one warning.
	std::string trouble;
	// Not read: the file could not be opened or read (gone, no permission,
	// an I/O error), a reason that may pass, unlike what a file holds.
	bool unreadable{};
};

// A leaf part of a message as vek show lists it, numbered from 1 in the
// order of the file.
struct Part {
	std::string type;     // "text/plain": the Content-Type without parameters
	std::string filename; // "" when it names none
	bool attachment{};
	// Whether text is the part's text as the body shows it: a text part
	// that is no attachment, the chosen one of alternatives.
	bool shown{};
	std::string text; // decoded, in UTF-8, HTML as its text; when shown
};

// A message read to be shown: what the index reads of it, and its parts.
struct ShownMessage {
	Message message;
	std::vector<Part> parts;
	// The decoded bytes of the part asked for, when it is one of parts.
	std::string part_bytes;
	bool part_found{};
};

// How deep MIME parts may nest: multiparts and messages within messages
// (siblings do not count).
// GMime's parser recurses once per level (a few hundred bytes of stack
// each; several kilobytes under AddressSanitizer), and so do freeing and
// walking the parts, so a message is cut before its container header that
// would go deeper. Real mail nests a handful of levels; digests of
// forwarded messages a few dozen.
inline constexpr size_t MaxMimeContainers = 256;

// The largest file read as a message, by default: far beyond real mail (a
// few dozen megabytes of attachments), and few enough bytes that a reader
// for each core fits in memory; a larger file is skipped before it is read.
inline constexpr uint64_t DefaultMaxMessageBytes = uint64_t{256} << 20;

// The bound can be raised no further: GMime holds a message in a byte array
// whose length is 32 bits.
inline constexpr uint64_t MaxMessageBytesLimit = (uint64_t{4} << 30) - (uint64_t{1} << 20);

// The number of bytes that text says, digits with an optional k, m or g
// (1024, 1024², 1024³) in either case; false for anything else or more
// than max.
bool parse_byte_count(const char* text, uint64_t max, uint64_t& bytes);

// Bytes as people read them: "256 MB" for whole megabytes, else "N bytes".
std::string byte_count_text(uint64_t bytes);

// Reads and parses the file at path, unless it is larger than max_bytes. false when it holds no
// message (empty, no headers, unreadable: message.unreadable), with the reason in why; otherwise
// true, with anything that was wrong but indexed regardless in message.trouble.
bool read_message(const std::string& path, Message& message, std::string& why,
                  uint64_t max_bytes = DefaultMaxMessageBytes);

// read_message, for showing: the parts listed, and the decoded content of
// part number want (from 1; 0 for none) in shown.part_bytes. Within the same
// bounds of size and depth: what it holds is a few times the file's size.
bool read_message_to_show(const std::string& path, ShownMessage& shown, std::string& why,
                          size_t want = 0, uint64_t max_bytes = DefaultMaxMessageBytes);

// The offset at which to cut data so that its MIME parts nest at most max
// containers (Content-Type multipart/ or message/) deep, or data's size
// when they nest no deeper; line, when given, is then the number of the
// cut's line (from 1). Follows the boundaries as GMime does, and where it
// cannot be sure of them counts every container header from there on, so
// that GMime never goes deeper.
size_t container_cut(const char* data, size_t size, size_t max, size_t* line = nullptr);

// How many colons one header may hold, its own included. GMime's address
// parser recurses once per group (a name and a colon), some hundred bytes of
// stack each and more under AddressSanitizer, so that a header of a hundred
// thousand nested groups overflows a thread's stack; a real header holds a
// handful.
inline constexpr size_t MaxHeaderColons = 1000;

// Makes blanks of the colons of data beyond max in one header (a line and
// the folded lines after it), and returns how many it made. Counts
// generously: a line of a body counts as a header too, and a blank for a
// colon changes none of the words of a text.
size_t blank_excess_colons(char* data, size_t size, size_t max);

// Makes blanks of the NUL bytes of data and returns how many it made:
// GMime hands headers and text on as C strings, which would end at the
// first, and drop what follows without a word.
size_t blank_nuls(char* data, size_t size);

// The mailboxes of an address list as text ("Name <addr>, ..."), those of
// groups included, in order; as read_message reads a header's.
std::vector<Mailbox> parse_mailboxes(const std::string& text);

// Starts and stops GMime for the process: once, before and after every
// read_message, on the main thread.
void message_library_init();
void message_library_shutdown();

} // namespace Vek::Search

#endif /* VEK_MESSAGE_HH__ */
