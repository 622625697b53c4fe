// What the index holds for one message: the terms, value slots and record
// that `vek index` writes and `vek find` reads. Changing any of these makes
// old databases unreadable: bump SchemaVersion with it.
#ifndef VEK_SCHEMA_HH__
#define VEK_SCHEMA_HH__

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace Vek::Search {

// Stored in the database metadata under SchemaKey; a database of another
// version is refused and must be indexed anew.
inline constexpr std::string_view SchemaKey = "vek-schema";
inline constexpr std::string_view SchemaVersion = "11";
// The metadata key of the Maildir root that the database indexes.
inline constexpr std::string_view MaildirKey = "vek-maildir";
// The metadata key of the language of the stems that the index holds
// ("none" for none); a database without it holds English ones.
inline constexpr std::string_view StemKey = "vek-stem";

// Term prefixes. The first six are the mail processor's; the others belong
// to the fields that only a search can answer. Text is flattened
// (utf8_flatten) and cut into words (cut_words) before the prefix goes on:
// - F, T, C: the words of each mailbox's display name and of its address,
//   and the whole address: "Falice", "Fsmith", "Fexample", "Falice@example.com".
//   H: the same of Bcc (a header that sent mail keeps). Delivered-To is left
//   out: it names the reader's own address on every message.
// - S, B: words with positions, for phrases. The body is the text parts
//   (HTML as its text; of a multipart/alternative only the plain text, else
//   the HTML), the file names of attachments, and the subject and text of
//   forwarded messages; a phrase never spans two of these pieces.
// - Z and S or B: the stem of each subject and body word that is not its
//   own stem (stem_term), no positions: "ZSpatch" for "patches", nothing
//   more for "patch"; a word typed without quotes finds its stem (the
//   terms "Spatch" and "ZSpatch"), a quoted word and a phrase the words
//   themselves.
// - A: the words of the file names of attachments (also in B).
// - K: the tags, one term each, as tag_name gives them ("Kinbox").
// - G: the flag terms below, which queries name but the index holds in
//   value slots (held_flags). I: the whole message-id, flattened, without
//   angle brackets. M: the folder, flattened, "/" for the root
//   ("M/archive/2024"). Q: not flattened, see below.
// - L: each message id of In-Reply-To and References, as I holds one, no
//   positions, so that the replies to a message are one lookup away.
// - J: message_hash of the message's key, which names its thread.
// - I also holds the key of a message without a Message-ID (message_key),
//   so that one lookup of I and the key finds every file of a message.
inline constexpr std::string_view PrefixFrom = "F";
inline constexpr std::string_view PrefixTo = "T";
inline constexpr std::string_view PrefixCc = "C";
inline constexpr std::string_view PrefixSubject = "S";
inline constexpr std::string_view PrefixBody = "B";
inline constexpr std::string_view PrefixFlag = "G";
inline constexpr std::string_view PrefixMsgId = "I";
inline constexpr std::string_view PrefixMaildir = "M";
inline constexpr std::string_view PrefixAttachment = "A";
inline constexpr std::string_view PrefixTag = "K";
inline constexpr std::string_view PrefixBcc = "H";
inline constexpr std::string_view PrefixReference = "L";
inline constexpr std::string_view PrefixMessageHash = "J";
// Before the prefix of a field whose words are stemmed too.
inline constexpr std::string_view PrefixStem = "Z";
// One per document: the file's folder and unique name (path_term), so that
// a file is found by its name alone and a rename for its flags, which keeps
// both, changes no term.
inline constexpr std::string_view PrefixPath = "Q";
// One per document: its date bucket (date_bucket_term), so that the newest
// or oldest matches of a common word are found without reading the date of
// every other match.
inline constexpr std::string_view PrefixDateBucket = "XD";
// The leading digits of the ten-digit date value that name its bucket:
// 100,000 seconds (28 hours), some 450 messages at a million over six
// years, so that the newest few buckets hold the first page of a common
// word, and a long life of mail stays within a few thousand buckets.
inline constexpr size_t DateBucketDigits = 5;

// Field ids of the search-only fields, after the mail processor's eight.
inline constexpr uint32_t FieldIdMsgId = 8;
inline constexpr uint32_t FieldIdMaildir = 9;
// After the two value slots that follow (10, 11), which hold no field.
inline constexpr uint32_t FieldIdAttachment = 12;
inline constexpr uint32_t FieldIdTag = 13;
inline constexpr uint32_t FieldIdBcc = 14;

// Value slots. A range field's slot is its field id, and holds the
// ten-digit string that the mail processor writes for range bounds.
inline constexpr unsigned SlotDate = 6;
inline constexpr unsigned SlotSize = 7;
// The file's modification time and size when indexed,
// "SECONDS.NANOSECONDS:SIZE", so that an unchanged file is recognised
// without being read.
inline constexpr unsigned SlotStamp = 10;
// The file's path below the Maildir root, as in the record: with the stamp
// slot it gives the indexer every file it knows from two value streams.
inline constexpr unsigned SlotPath = 11;
// The message's key (message_key): the files of one message share it, so
// that a search collapses on it to answer messages.
inline constexpr unsigned SlotMessage = 15;

// Xapian refuses terms over 245 bytes; longer words are not indexed.
inline constexpr size_t MaxTermBytes = 240;

// Flag terms (after PrefixFlag): from the Maildir info ":2,DFPRST" of the
// file name, "new" for a file in new/, "unread" without S, "attach" for a
// message with an attachment.
inline constexpr std::string_view FlagDraft = "draft";     // D
inline constexpr std::string_view FlagFlagged = "flagged"; // F
inline constexpr std::string_view FlagPassed = "passed";   // P
inline constexpr std::string_view FlagReplied = "replied"; // R
inline constexpr std::string_view FlagSeen = "seen";       // S
inline constexpr std::string_view FlagTrashed = "trashed"; // T
inline constexpr std::string_view FlagNew = "new";
inline constexpr std::string_view FlagUnread = "unread";
inline constexpr std::string_view FlagAttach = "attach";

// The flags and the tags that mirror them (flag_tags) are held in value
// slots, one a name, HeldMark where the document has it, rather than as
// terms: Xapian reads every position list of a document whose terms change,
// and a rename for flags would pay that for each file. The flag of
// held_flags[i] is in slot SlotFlagsFirst + i, the tag of flag_tags[i] in
// SlotFlagTagsFirst + i; queries still name them as terms (vek-held-values).
inline constexpr std::string_view held_flags[] = {FlagDraft,   FlagFlagged, FlagPassed,
                                                  FlagReplied, FlagSeen,    FlagTrashed,
                                                  FlagNew,     FlagUnread,  FlagAttach};
inline constexpr unsigned SlotFlagsFirst = 32;
inline constexpr unsigned SlotFlagTagsFirst = 48;
inline constexpr std::string_view HeldMark = "1";

// The slot of flag (one of held_flags), or 0 for another name.
constexpr unsigned
flag_slot(std::string_view flag)
{
	for (unsigned i = 0; i < std::size(held_flags); ++i)
		if (held_flags[i] == flag)
			return SlotFlagsFirst + i;
	return 0;
}

// The terms that vek index writes and vek find looks up, built in one
// place (vek-schema.cc, on GLib; the launcher includes this header for the
// names alone).

// prefix and text as one term.
std::string prefixed(std::string_view prefix, std::string_view text);

// prefix and path (or another text that is one term: a folder, a
// message-id, an address), cut (before a character) to fit in a term or
// metadata key (MaxTermBytes) and then ending in a hash of the whole path,
// so that it stays unique.
std::string path_key(std::string_view prefix, std::string_view path);

// Whether key is one that path_key cut and hashed: its text is not whole.
bool is_cut_key(std::string_view key);

// The term of a file: path_key of PrefixPath and its folder and unique name
// ("archive/2024/NAME" for "archive/2024/cur/NAME:2,S", "/NAME" in the root),
// which the names that flags give it share. Two files of one unique name in
// one folder (in new/ and in cur/) share it too: the path slot tells them
// apart.
std::string path_term(std::string_view path);

// The date bucket term of a date value (SlotDate's ten digits): the value's
// first DateBucketDigits after PrefixDateBucket, so that the buckets sort
// as the dates in them do.
std::string date_bucket_term(std::string_view date_value);

// The folder term of a folder ("" for the root): path_key of PrefixMaildir
// and the flattened folder, "/" for the root.
std::string folder_term(std::string_view folder);

// The key that names a message, shared by every file that holds it: its
// Message-ID as the I term holds it (flattened, without angle brackets,
// path_key-cut when long); for a message without one, "vek-sha1-" and the
// hex SHA-1 of the file's bytes (content_sha1), so that identical copies
// are one message and a renamed file stays the same one.
std::string message_key(std::string_view msgid, std::string_view content_sha1);

// The I term of a message's key.
std::string message_key_term(std::string_view key);

// The L term of a message id of In-Reply-To or References (without angle
// brackets): flattened and cut as the I term of that id, after
// PrefixReference, so that the two texts after their prefixes are equal.
std::string reference_term(std::string_view msgid);

// Sixteen lowercase hex digits, a 64-bit hash of a message's key (the
// first of its SHA-1): short enough to type, as a thread's name; after
// PrefixMessageHash, the J term of the message.
std::string message_hash(std::string_view key);

} // namespace Vek::Search

#endif /* VEK_SCHEMA_HH__ */
