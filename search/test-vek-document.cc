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

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/document/term", term_rows, test_term);
	return g_test_run();
}
