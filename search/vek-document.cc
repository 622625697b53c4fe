// Text is flattened and cut a chunk at a time, so that a large body never
// needs a second copy of itself in memory; chunks end at ASCII blanks,
// which neither flattening nor a word ever crosses.
#include "vek-document.hh"

#include <algorithm>

#include <glib.h>

#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

using namespace Vek::Search;

// Text flattened at a time: large enough that the per-call cost vanishes,
// small enough to stay in cache.
static constexpr size_t FlattenChunk = 64 * 1024;

// The largest number the ten-digit slots can hold.
static constexpr int64_t MaxTenDigits = 9999999999;
// The end of the chunk of text that starts at pos: the first ASCII blank
// at or after FlattenChunk bytes, or the end.
static size_t
chunk_end(std::string_view text, size_t pos)
{
	if (text.size() - pos <= FlattenChunk)
		return text.size();
	const auto blank = text.find_first_of(" \t\r\n", pos + FlattenChunk);
	return blank == std::string_view::npos ? text.size() : blank + 1;
}

// Calls add(word) for each word of text, in order.
template <typename F>
static void
for_each_word(std::string_view text, F&& add)
{
	for (size_t pos = 0; pos < text.size();) {
		const size_t end = chunk_end(text, pos);
		const std::string flat = Vek::utf8_flatten(std::string{text.substr(pos, end - pos)});
		for (auto word : cut_words(flat))
			add(word);
		pos = end;
	}
}

// The characters of a pair of Chinese or Japanese ones, without positions.
static void
add_pair_chars(Xapian::Document& doc, std::string_view prefix, std::string_view word)
{
	for_each_pair_char(word, [&](std::string_view c) { doc.add_term(prefixed(prefix, c)); });
}

// The words of text as terms with positions after pos, which moves on,
// and their stems in stems (a language, or NoStems) without.
static void
add_positional(Xapian::Document& doc, std::string_view prefix, std::string_view text,
               Xapian::termpos& pos, const std::string& stems)
{
	std::string term{prefix};
	for_each_word(text, [&](std::string_view word) {
		term.resize(prefix.size());
		term.append(word);
		doc.add_posting(term, ++pos);
		if (const auto stemmed = cached_stem_term(stems, prefix, word); !stemmed.empty())
			doc.add_term(stemmed);
		add_pair_chars(doc, prefix, word);
	});
}

static void
add_words(Xapian::Document& doc, std::string_view prefix, std::string_view text)
{
	std::string term{prefix};
	for_each_word(text, [&](std::string_view word) {
		term.resize(prefix.size());
		term.append(word);
		doc.add_term(term);
		add_pair_chars(doc, prefix, word);
	});
}

// A whole term too long for the index is cut and hashed (path_key), as the
// compiler makes it of a query's value too.
static void
add_whole(Xapian::Document& doc, std::string_view prefix, std::string_view text)
{
	const std::string flat = Vek::utf8_flatten(std::string{text});
	if (!flat.empty())
		doc.add_term(path_key(prefix, flat));
}

// A mailbox as people search it: the words of its name and of its address,
// and the whole address.
static void
add_mailboxes(Xapian::Document& doc, std::string_view prefix, const std::vector<Mailbox>& boxes)
{
	for (const auto& box : boxes) {
		add_words(doc, prefix, box.name);
		add_words(doc, prefix, box.addr);
		add_whole(doc, prefix, box.addr);
	}
}

static void
add_body(Xapian::Document& doc, const Message& message, const std::string& stems)
{
	Xapian::termpos pos = 0;
	for (const auto& piece : message.body) {
		add_positional(doc, PrefixBody, piece, pos, stems);
		++pos; // no phrase across two pieces
	}
}

static std::string
ten_digits(int64_t n)
{
	return Vek::date_to_time_t_string(std::clamp<int64_t>(n, 0, MaxTenDigits));
}

// The flags of file and message, blank separated, as the record holds
// them; also held in doc's slots.
static std::string
add_flags(Xapian::Document& doc, const MailFile& file, bool has_attachment)
{
	std::string flags;
	auto add = [&](std::string_view flag) {
		doc.add_value(flag_slot(flag), std::string{HeldMark});
		flags.append(flags.empty() ? "" : " ").append(flag);
	};
	for (auto flag : flags_of(file.path))
		add(flag);
	if (has_attachment)
		add(FlagAttach);
	return flags;
}

// What a file's name and status give a document: path, folder, stamp.
static void
add_file_terms(Xapian::Document& doc, const MailFile& file)
{
	doc.add_term(path_term(file.path));
	doc.add_term(folder_term(file.folder));
	doc.add_value(SlotStamp, file.stamp);
	doc.add_value(SlotPath, file.path);
}

// What names the message and what it replies to, the same in every file
// that holds it.
static void
add_message_terms(Xapian::Document& doc, const Message& message)
{
	const auto key = message_key(message.msgid, message.content_sha1);
	doc.add_term(message_key_term(key));
	doc.add_value(SlotMessage, key);
	doc.add_term(prefixed(PrefixMessageHash, message_hash(key)));
	auto add_reference = [&](const std::string& id) {
		if (auto term = reference_term(id); term.size() > PrefixReference.size())
			doc.add_term(term);
	};
	add_reference(message.in_reply_to);
	for (const auto& id : message.references)
		add_reference(id);
}

Xapian::Document
Vek::Search::make_document(const MailFile& file, const Message& message, const std::string& stems)
{
	Xapian::Document doc;
	add_file_terms(doc, file);
	add_mailboxes(doc, PrefixFrom, message.from);
	add_mailboxes(doc, PrefixTo, message.to);
	add_mailboxes(doc, PrefixCc, message.cc);
	add_mailboxes(doc, PrefixBcc, message.bcc);
	Xapian::termpos subject_pos = 0;
	add_positional(doc, PrefixSubject, message.subject, subject_pos, stems);
	add_body(doc, message, stems);
	for (const auto& name : message.attachments)
		add_words(doc, PrefixAttachment, name);
	add_message_terms(doc, message);

	Record record;
	record.path = file.path;
	record.folder = file.folder;
	record.msgid = message.msgid;
	record.date = message.has_date ? message.date : static_cast<time_t>(file.mtime);
	record.from = message.from_text;
	record.to = message.to_text;
	record.subject = message.subject;
	record.flags = add_flags(doc, file, message.has_attachment);
	record.size = file.size;
	record.cc = message.cc_text;
	record.in_reply_to = message.in_reply_to;
	for (const auto& id : message.references)
		record.references += (record.references.empty() ? "" : " ") + id;
	const auto date = ten_digits(record.date);
	doc.add_value(SlotDate, date);
	doc.add_term(date_bucket_term(date));
	doc.add_value(SlotSize, ten_digits(static_cast<int64_t>(std::min<uint64_t>(file.size, MaxTenDigits))));
	doc.set_data(encode_record(record));
	return doc;
}

// Removes the terms of doc that start with prefix.
static void
remove_terms(Xapian::Document& doc, std::string_view prefix)
{
	std::vector<std::string> terms;
	auto it = doc.termlist_begin();
	for (it.skip_to(std::string{prefix}); it != doc.termlist_end(); ++it) {
		std::string term = *it;
		if (term.compare(0, prefix.size(), prefix) != 0)
			break;
		terms.push_back(std::move(term));
	}
	for (const auto& term : terms)
		doc.remove_term(term);
}

void
Vek::Search::move_document(Xapian::Document& doc, const MailFile& file)
{
	Record record;
	const bool has_record = decode_record(doc.get_data(), record);
	const bool had_attachment =
	    has_record && (" " + record.flags + " ").find(" " + std::string{FlagAttach} + " ") !=
	                      std::string::npos;
	for (auto prefix : {PrefixPath, PrefixMaildir})
		remove_terms(doc, prefix);
	for (auto flag : held_flags)
		if (!doc.get_value(flag_slot(flag)).empty())
			doc.remove_value(flag_slot(flag));
	add_file_terms(doc, file);
	record.path = file.path;
	record.folder = file.folder;
	record.flags = add_flags(doc, file, had_attachment);
	doc.set_data(encode_record(record));
}
