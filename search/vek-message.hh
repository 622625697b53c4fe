// One mail file read and parsed (GMime): the parts of it that the index
// holds, as UTF-8 text.
#ifndef VEK_MESSAGE_HH__
#define VEK_MESSAGE_HH__

#include <cstddef>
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
	time_t date{};     // valid only when has_date
	bool has_date{};
	std::vector<Mailbox> from, to, cc;
	std::string from_text, to_text; // as displayed: "Name <addr>, ..."
	std::string subject;
	// The body as pieces of text: text parts (HTML as its text), the names
	// of attachments, a forwarded message's subject. A phrase never spans
	// two pieces.
	std::vector<std::string> body;
	bool has_attachment{};
	// What was wrong with the file although it was read, for one warning.
	std::string trouble;
	// Not read: the file could not be opened or read (gone, no permission,
	// an I/O error), a reason that may pass, unlike what a file holds.
	bool unreadable{};
};

// How deep MIME parts may nest: multiparts and messages within messages.
// GMime's parser recurses once per level (a few hundred bytes of stack
// each; several kilobytes under AddressSanitizer), and so do freeing and
// walking the parts, so a message is cut before its container header that
// would go deeper. Real mail nests a handful of levels; digests of
// forwarded messages a few dozen.
inline constexpr size_t MaxMimeContainers = 256;

// Reads and parses the file at path. false when it holds no message (empty,
// no headers, unreadable: message.unreadable), with the reason in why;
// otherwise true, with anything that was wrong but indexed regardless in
// message.trouble.
bool read_message(const std::string& path, Message& message, std::string& why);

// The offset at which to cut data so that it holds at most max container
// headers (Content-Type multipart/ or message/), or data's size when it
// holds no more. Counts generously: a header-like line in a body counts too.
size_t container_cut(const char* data, size_t size, size_t max);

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

// Starts and stops GMime for the process: once, before and after every
// read_message, on the main thread.
void message_library_init();
void message_library_shutdown();

} // namespace Vek::Search

#endif /* VEK_MESSAGE_HH__ */
