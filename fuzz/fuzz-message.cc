// read_message and make_document over any bytes as a mail file, under a
// name, folder, time and size that the input's last bytes steer: a file
// that is read gives valid UTF-8 and a date within the ten digits; its
// document has only terms of the schema's prefixes, valid UTF-8 and within
// MaxTermBytes after the prefix, positions on subject and body words alone,
// one path and one folder term, the flags of its name, ten-digit date and
// size slots, and a record that decodes to what was read (its references,
// where it vouches for them, the reference terms); reading the file again
// gives the same document.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "fuzz-checks.hh"
#include "vek-document.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-threads.hh"
#include "vek-words.hh"

using namespace Vek::Search;

namespace {

// The folders a file may be in: the root, plain and non-ASCII ones, and one
// whose term is longer than a term may be.
const std::string Folders[] = {
	"", "/archive/2024", "/Ünïcödé Ördner", "/" + std::string(MaxTermBytes, 'f'),
};

// Letters of a Maildir info, each bit of a steering byte one of them: the
// flag letters and two that are none.
constexpr std::string_view InfoLetters = "DFPRSTsx";

constexpr std::string_view Prefixes[] = {
	PrefixFrom,      PrefixTo,          PrefixCc,   PrefixSubject, PrefixBody,
	PrefixMsgId,     PrefixMaildir,     PrefixPath, PrefixStem,    PrefixAttachment,
	PrefixReference, PrefixMessageHash, PrefixTag,  PrefixBcc};
constexpr std::string_view Flags[] = {FlagDraft,  FlagFlagged, FlagPassed,
                                      FlagReplied, FlagSeen,   FlagTrashed,
                                      FlagNew,    FlagUnread,  FlagAttach};

// Where the input is written, in a directory of this process's own.
std::string message_dir;
std::string message_path;

// The file that the input stands for, as scan_maildir would list it.
MailFile
steered_file(FuzzedDataProvider& bytes, size_t file_size)
{
	MailFile file;
	file.folder = bytes.PickValueInArray(Folders);
	const bool in_new = bytes.ConsumeBool();
	const auto letters = bytes.ConsumeIntegral<uint8_t>();
	std::string name = "1700000000.M1P1.host";
	if (!in_new) {
		name += ":2,";
		for (size_t i = 0; i != InfoLetters.size(); ++i)
			if (letters & (1u << i))
				name += InfoLetters[i];
	}
	const std::string dir = file.folder.empty() ? "" : file.folder.substr(1) + "/";
	file.path = dir + (in_new ? "new/" : "cur/") + name;
	file.mtime = bytes.ConsumeIntegral<int64_t>();
	file.size = bytes.ConsumeBool() ? bytes.ConsumeIntegral<uint64_t>() : file_size;
	file.stamp = stamp_of(file.mtime, 0, file.size);
	return file;
}

void
write_message(const std::string& contents)
{
	GError* error = nullptr;
	const bool ok = g_file_set_contents(message_path.c_str(), contents.data(),
	                                    static_cast<gssize>(contents.size()), &error);
	if (!ok)
		g_error("cannot write %s: %s", message_path.c_str(), error->message);
}

bool
is_valid(std::string_view text)
{
	return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

template <size_t N>
bool
is_one_of(std::string_view text, const std::string_view (&list)[N])
{
	return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

void
check_mailboxes(const std::vector<Mailbox>& boxes)
{
	for (const auto& box : boxes)
		Fuzz::check(is_valid(box.name) && is_valid(box.addr), "mailboxes are valid UTF-8");
}

void
check_message(const Message& message)
{
	using Fuzz::check;
	check(is_valid(message.msgid) && is_valid(message.subject) &&
	          is_valid(message.from_text) && is_valid(message.to_text),
	      "the headers are valid UTF-8");
	check_mailboxes(message.from);
	check_mailboxes(message.to);
	check_mailboxes(message.cc);
	for (const auto& piece : message.body)
		check(is_valid(piece), "the body is valid UTF-8");
	if (message.has_date)
		check(message.date >= 0 && message.date <= 9999999999,
		      "a date fits in ten digits");
	else
		check(!message.trouble.empty(), "a message without a date says so");
}

// The flags of a record, or of the flag terms, blank separated, as a set.
std::set<std::string>
flag_set(std::string_view flags)
{
	std::set<std::string> set;
	g_auto(GStrv) words = g_strsplit(std::string{flags}.c_str(), " ", -1);
	for (char** word = words; *word; ++word)
		if (**word)
			set.insert(*word);
	return set;
}

// The terms' prefixes, sizes, positions and texts; the flags they carry
// are returned.
std::set<std::string>
check_terms(const Xapian::Document& doc, const MailFile& file)
{
	using Fuzz::check;
	std::set<std::string> flags;
	size_t paths = 0, folders = 0;
	for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) {
		const std::string term = *it;
		check(term.size() > 1, "a term is more than its prefix");
		// The date bucket's prefix is the one of two letters.
		const auto prefix = std::string_view{term}.substr(
			0, term.compare(0, PrefixDateBucket.size(), PrefixDateBucket) == 0
				   ? PrefixDateBucket.size()
				   : 1);
		const auto text = std::string_view{term}.substr(prefix.size());
		check(is_one_of(prefix, Prefixes) || prefix == PrefixDateBucket,
		      "a term has a prefix of the schema");
		check(text.size() <= MaxTermBytes + (prefix == PrefixStem ? 1 : 0),
		      "a term is at most MaxTermBytes after its prefix");
		check(is_valid(term), "a term is valid UTF-8");
		const bool positional = prefix == PrefixSubject || prefix == PrefixBody;
		// A character of a Chinese or Japanese pair stands beside it,
		// without positions.
		check(positional ? it.positionlist_count() > 0 || is_pair_char(text)
		                 : it.positionlist_count() == 0,
		      "subject and body terms have positions, the others none");
		if (prefix == PrefixPath) {
			check(term == path_term(file.path), "the path term is the file's");
			++paths;
		}
		if (prefix == PrefixMaildir) {
			check(term == folder_term(file.folder), "the folder term is the file's");
			++folders;
		}
	}
	check(paths == 1 && folders == 1, "a document has one path and one folder term");
	for (const auto flag : Flags) {
		const std::string held = doc.get_value(flag_slot(flag));
		check(held.empty() || held == HeldMark, "a flag's slot holds its mark or nothing");
		if (!held.empty())
			flags.emplace(flag);
	}
	return flags;
}

// text as a record holds it.
std::string
one_line(std::string text)
{
	for (char& c : text)
		if (c == '\n' || c == '\r')
			c = ' ';
	return text;
}

void
check_record(const Xapian::Document& doc, const MailFile& file, const Message& message,
             const std::set<std::string>& flags)
{
	using Fuzz::check;
	Record record;
	check(decode_record(doc.get_data(), record), "the record decodes");
	check(record.path == file.path && record.folder == file.folder,
	      "the record has the file's path and folder");
	check(record.msgid == one_line(message.msgid) && record.subject == one_line(message.subject) &&
	          record.from == one_line(message.from_text) && record.to == one_line(message.to_text),
	      "the record has the message's headers");
	check(record.date == (message.has_date ? message.date : static_cast<time_t>(file.mtime)),
	      "the record's date is the message's, else the file's");
	check(record.size == file.size, "the record has the file's size");
	check(flag_set(record.flags) == flags, "the record has the flags of the slots");
	// The thread walk reads the references from the record where it says
	// they are the reference terms.
	std::vector<std::string> ids, terms;
	const std::string prefix{PrefixReference};
	auto it = doc.termlist_begin();
	for (it.skip_to(prefix); it != doc.termlist_end() && (*it).rfind(prefix, 0) == 0; ++it)
		terms.push_back((*it).substr(prefix.size()));
	check(!record_references(record, ids) || ids == terms,
	      "the references that the record vouches for are the reference terms");
}

bool
has_term(const Xapian::Document& doc, const std::string& term)
{
	auto it = doc.termlist_begin();
	it.skip_to(term);
	return it != doc.termlist_end() && *it == term;
}

void
check_document(const Xapian::Document& doc, const MailFile& file, const Message& message)
{
	using Fuzz::check;
	const auto flags = check_terms(doc, file);
	std::set<std::string> named;
	for (const auto flag : flags_of(file.path))
		named.emplace(flag);
	if (message.has_attachment)
		named.emplace(FlagAttach);
	check(flags == named, "the flags held are those of the name, and attach");
	check(Fuzz::is_fixed_width(doc.get_value(SlotDate)) &&
	          Fuzz::is_fixed_width(doc.get_value(SlotSize)),
	      "the date and size slots hold ten digits");
	check(doc.get_value(SlotStamp) == file.stamp && doc.get_value(SlotPath) == file.path,
	      "the stamp and path slots are the file's");
	const auto key = message_key(message.msgid, message.content_sha1);
	check(doc.get_value(SlotMessage) == key && key.size() > 0,
	      "the message slot holds the message's key");
	check(has_term(doc, message_key_term(key)) &&
	              has_term(doc, prefixed(PrefixMessageHash, message_hash(key))),
	      "the key's I term and its hash's J term are there");
	check_record(doc, file, message, flags);
}

void
remove_message_dir()
{
	g_unlink(message_path.c_str());
	g_rmdir(message_dir.c_str());
	message_library_shutdown();
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	message_library_init();
	GError* error = nullptr;
	char* dir = g_dir_make_tmp("fuzz-message-XXXXXX", &error);
	if (!dir)
		g_error("no temporary directory: %s", error->message);
	message_dir = dir;
	g_free(dir);
	message_path = message_dir + "/message";
	std::atexit(remove_message_dir);
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const MailFile file = steered_file(bytes, size);
	const std::string contents = bytes.ConsumeRemainingBytesAsString();
	write_message(contents);

	Message message;
	std::string why;
	if (!read_message(message_path, message, why)) {
		Fuzz::check(!why.empty(), "a file that is no message says why");
		return 0;
	}
	Fuzz::check(!contents.empty(), "an empty file is no message");
	check_message(message);
	const auto doc = make_document(file, message);
	check_document(doc, file, message);

	Message again;
	Fuzz::check(read_message(message_path, again, why) &&
	                make_document(file, again).serialise() == doc.serialise(),
	            "reading a file again gives the same document");
	return 0;
}
