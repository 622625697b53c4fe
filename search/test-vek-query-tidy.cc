// Tests of the tidying of parsed trees: each row is a query, parsed with the
// search processor and tidied, and the tree and notes that come of it, or
// the error when nothing is left to search.
#include <memory>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-compile.hh"
#include "vek-query-tidy.hh"
#include "vek-search-proc.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {
struct TidyRow {
	const char* name;
	const char* query;
	const char* tree;  // the tidied tree's text (or query), or "" when it fails
	const char* notes; // one a line; or the error's message
};

// The values of a word typed without a field name, over the default fields.
#define DEFAULT_OF(w)                                                                              \
	"(or(value \"from\" \"" w "\")(value \"to\" \"" w "\")(value \"cc\" \"" w "\")"            \
	"(value \"subject\" \"" w "\" (ph))(value \"body\" \"" w "\" (ph)))"
} // namespace

static const TidyRow tidy_rows[] = {
	// Values without a word drop out of their operator.
	{"call", "subject:BUG()", "(value \"subject\" \"bug\" (ph))",
         "')' holds no word to search for and is left out\n"},
	{"dash-alone", "subject:cifs -", "(value \"subject\" \"cifs\" (ph))",
         "'-' holds no word to search for and is left out\n"},
	{"ampersand-in-or", "subject:cifs or subject:&", "(value \"subject\" \"cifs\" (ph))",
         "'subject:&' holds no word to search for and is left out\n"},
	{"lone-dots", "date:2009 ..", "(range \"date\" \"1230768000\" \"1262303999\")",
         "'..' holds no word to search for and is left out; a range is written without "
         "blanks, as date:2009-11..\n"},
	{"not-of-nothing", "subject:a not ?", "(value \"subject\" \"a\" (ph))",
         "'?' holds no word to search for and is left out\n"},
	{"words-kept", "subject:a-b", "(value \"subject\" \"a-b\" (ph))", ""},
	{"wildcard-kept", "*",
         "(or(value \"from\" \"*\")(value \"to\" \"*\")(value \"cc\" \"*\")"
         "(value \"subject\" \"*\" (ph))(value \"body\" \"*\" (ph)))",
         ""},
	{"regexp-nothing-kept", "subject:a /x/", "(value \"subject\" \"a\" (ph))", ""},
	// A leading '-' is not; '+' is dropped.
	{"minus-word", "-semicolons", "(not" DEFAULT_OF("semicolons") ")",
         "'-semicolons' is read as 'not semicolons'\n"},
	{"minus-in-and", "from:perches -semicolons",
         "(and(value \"from\" \"perches\")(not" DEFAULT_OF("semicolons") "))",
         "'-semicolons' is read as 'not semicolons'\n"},
	{"minus-field", "-from:perches", "(not(value \"from\" \"perches\"))",
         "'-from:perches' is read as 'not from:perches'\n"},
	{"minus-value-in-field", "from:-perches", "(not(value \"from\" \"perches\"))",
         "'-from:perches' is read as 'not from:perches'\n"},
	{"minus-group", "-recip:carol",
         "(not(or(value \"recip:to\" \"carol\")(value \"recip:cc\" \"carol\")"
         "(value \"recip:bcc\" \"carol\")))",
         "'-recip:carol' is read as 'not recip:carol'\n"},
	{"minus-range", "-date:2009", "(not(range \"date\" \"1230768000\" \"1262303999\"))",
         "'-date:...' is read as 'not date:...'\n"},
	{"plus-word", "subject:+patch", "(value \"subject\" \"patch\" (ph))", ""},
	{"inner-dash", "subject:a-b", "(value \"subject\" \"a-b\" (ph))", ""},
	{"dash-before-punctuation", "subject:-)", "", ""},
	{"msgid-keeps-dash", "msgid:-x@y", "(value \"msgid\" \"-x@y\")", ""},
	{"two-ors-of-two", "to:-a or cc:-a",
         "(or(not(value \"to\" \"a\"))(not(value \"cc\" \"a\")))",
         "'-to:a' is read as 'not to:a'\n'-cc:a' is read as 'not cc:a'\n"},
	// Nothing left to search fails.
	{"only-punctuation", ")", "",
         "nothing is left to search: no word in ')'; 'vek find \"*\"' finds every message"},
	{"all-dropped", "subject:- and subject:?", "",
         "nothing is left to search: no word in 'subject:-', 'subject:?'; "
         "'vek find \"*\"' finds every message"},
};

// With English stems: an unquoted word of the subject or body looks for
// its stem, as a word and as the stem of others; quoted words, phrases,
// prefix searches and other fields are as typed. The rows give the
// compiled query.
static const TidyRow stem_rows[] = {
	{"subject", "subject:patches", "Query((Spatch OR ZSpatch))", ""},
	{"own-stem", "body:patch", "Query((Bpatch OR ZBpatch))", ""},
	{"body", "body:segfaulted", "Query((Bsegfault OR ZBsegfault))", ""},
	{"default-fields", "patches",
         "Query((Fpatches OR Tpatches OR Cpatches OR Spatch OR ZSpatch OR Bpatch OR ZBpatch))", ""},
	{"quoted", "subject:\"Patches\"", "Query(Spatches)", ""},
	{"quoted-whole", "\"subject:patches\"", "Query(Spatches)", ""},
	{"quoted-keeps-dash", "subject:\"-patches\"", "Query(Spatches)", ""},
	{"phrase", "subject:\"two patches\"", "Query((Stwo PHRASE 2 Spatches))", ""},
	{"hyphenated-phrase", "subject:bug-fixes", "Query((Sbug PHRASE 2 Sfixes))", ""},
	{"wildcard", "subject:patches*", "Query(WILDCARD SYNONYM Spatches)", ""},
	{"negated", "-subject:patches", "Query((<alldocuments> AND_NOT (Spatch OR ZSpatch)))",
         "'-subject:patches' is read as 'not subject:patches'\n"},
};

static void
test_stem(gconstpointer data)
{
	const auto* row = static_cast<const TidyRow*>(data);
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	auto tree = parse(row->query, warnings, proc);
	const Xapian::Stem stem{"english"};
	TidyOptions options;
	options.stem = &stem;
	options.quoted = quoted_values(row->query);
	std::vector<std::string> notes;
	tidy_query(tree, notes, options);
	std::string got_notes;
	for (const auto& note : notes)
		got_notes += note + "\n";
	const auto description = compile(tree).get_description();
	g_assert_cmpstr(description.c_str(), ==, row->tree);
	g_assert_cmpstr(got_notes.c_str(), ==, row->notes);
}

static void
test_tidy(gconstpointer data)
{
	const auto* row = static_cast<const TidyRow*>(data);
	const std::unique_ptr<ProcIface> proc{std::make_unique<SearchProc>()};
	WarningVec warnings;
	auto tree = parse(row->query, warnings, proc);
	std::vector<std::string> notes;
	std::string got_notes;
	try {
		tidy_query(tree, notes);
		for (const auto& note : notes)
			got_notes += note + "\n";
		const auto text = text_of(tree);
		g_assert_cmpstr(text.c_str(), ==, row->tree);
	} catch (const QueryError& err) {
		g_assert_cmpstr("", ==, row->tree);
		got_notes = err.what();
		if (!*row->notes)
			return; // the message is another row's
	}
	g_assert_cmpstr(got_notes.c_str(), ==, row->notes);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/tidy", tidy_rows, test_tidy);
	Vek::add_rows("/tidy/stem", stem_rows, test_stem);
	return g_test_run();
}
