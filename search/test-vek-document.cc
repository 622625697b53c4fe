// Tests of a message's document: which terms each part of a message gives,
// with positions or without, as the schema says.
#include <glib.h>

#include "test-support.hh"
#include "vek-document.hh"
#include "vek-schema.hh"

using namespace Vek::Search;

namespace {
struct TermRow {
	const char* name;
	const char* term;
	int positions; // -1: the document lacks the term
};

const TermRow term_rows[] = {
	// Words as written, with positions for phrases
	{"subject-word", "Spatches", 2},
	{"body-word", "Bsegfaulted", 1},
	// Their stems, without positions
	{"subject-stem", "ZSpatch", 0},
	{"body-stem", "ZBsegfault", 0},
	// A word that is its own stem stands for it
	{"own-stem", "ZBprogram", -1},
	// Addresses are names: no stems
	{"from-word", "Fperches", 0},
	{"from-no-stem", "ZFperch", -1},
	// Bcc as To and Cc: words and the whole address
	{"bcc-word", "Hcarol", 0},
	{"bcc-address", "Hcarol@example.com", 0},
	{"bcc-not-to", "Tcarol", -1},
	// Chinese in pairs with positions, each character without
	{"han-pair", "B预算", 1},
	{"han-char", "B预", 0},
	{"han-no-stem", "ZB预", -1},
	{"han-no-gap-pair", "B算问", 1},
	// The words of an attachment's name, in the body too
	{"attachment-word", "Abudget", 0},
	{"attachment-in-body", "Bbudget", 1},
	{"attachment-no-stem", "ZAbudget", -1},
	// The message's key, its hash, and the ids it replies to, flattened
	{"msgid", "Ipatch.1@example.com", 0},
	{"message-hash", "Jeb9427ce5a955efd", 0},
	{"in-reply-to", "Lcover@example.com", 0},
	{"references", "Lroot@example.com", 0},
	{"empty-reference", "L", -1},
};
} // namespace

static Xapian::Document
sample_document()
{
	Message message;
	message.from = {{"Joe Perches", "joe@perches.com"}};
	message.bcc = {{"Carol Jones", "carol@example.com"}};
	message.subject = "Two patches, patches again";
	message.body = {"segfaulted program", "预算问题", "budget.pdf"};
	message.attachments = {"budget.pdf"};
	message.msgid = "Patch.1@Example.COM";
	message.in_reply_to = "Cover@example.com";
	message.references = {"root@example.com", "", "Cover@example.com"};
	MailFile file{"cur/1:2,S", "", "1.0:10", 10, 1};
	return make_document(file, message);
}

static void
test_term(gconstpointer data)
{
	const auto& row = *static_cast<const TermRow*>(data);
	const auto doc = sample_document();
	auto it = doc.termlist_begin();
	it.skip_to(row.term);
	if (row.positions < 0) {
		g_assert_true(it == doc.termlist_end() || *it != row.term);
		return;
	}
	g_assert_true(it != doc.termlist_end());
	const std::string term = *it; // g_assert_cmpstr keeps only the pointer
	g_assert_cmpstr(term.c_str(), ==, row.term);
	g_assert_cmpint(it.positionlist_count(), ==, row.positions);
}

// The key of a message: its Message-ID as the I term holds it, else the
// hash of its bytes; in the value slot, and the I term on it either way.
struct KeyRow {
	const char* name;
	std::string msgid;
	const char* content_sha1;
	std::string key;
};

const std::string LongId = std::string(300, 'x') + "@example.com";

const KeyRow key_rows[] = {
	{"msgid", "Patch.1@Example.COM", "", "patch.1@example.com"},
	{"no-msgid", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "vek-sha1-da39a3ee5e6b4b0d3255bfef95601890afd80709"},
	{"long-msgid", LongId, "", path_key(PrefixMsgId, LongId).substr(PrefixMsgId.size())},
};

static void
test_key(gconstpointer data)
{
	const auto& row = *static_cast<const KeyRow*>(data);
	Message message;
	message.msgid = row.msgid;
	message.content_sha1 = row.content_sha1;
	const auto key = message_key(row.msgid, row.content_sha1);
	g_assert_cmpstr(key.c_str(), ==, row.key.c_str());
	const auto doc = make_document(MailFile{"cur/1:2,S", "", "1.0:10", 10, 1}, message);
	const auto slot = doc.get_value(SlotMessage);
	g_assert_cmpstr(slot.c_str(), ==, key.c_str());
	const auto id_term = message_key_term(key);
	auto it = doc.termlist_begin();
	it.skip_to(id_term);
	g_assert_true(it != doc.termlist_end() && *it == id_term);
	const auto hash = message_hash(key);
	g_assert_cmpuint(hash.size(), ==, 16);
	g_assert_cmpuint(hash.find_first_not_of("0123456789abcdef"), ==, std::string::npos);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/document/term", term_rows, test_term);
	Vek::add_rows("/document/key", key_rows, test_key);
	return g_test_run();
}
