// Tests of vek find from outside (the program is in VEK): over a small index
// that the test writes with Xapian's API as the schema says, its queries,
// orders, windows, forms and exit statuses; then the same index split into
// shards, local and served by xapian-tcpsrv, which must answer alike.
#include <algorithm>
#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>
#include <libintl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

#include "test-json-schema.hh"
#include "test-programs.hh"
#include "test-strict-json.hh"
#include "test-support.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace std::string_literals;

namespace {

constexpr int ExitMatches = 0;
constexpr int ExitNoMatches = 1;
constexpr int ExitError = 2;

// The Maildir root that the test index claims to hold.
constexpr const char* Root = "/mail";

// How long xapian-tcpsrv may take to listen: it starts in milliseconds,
// but a loaded machine running the sanitized suite is slow.
constexpr int ServerStartMs = 10000;

struct Message {
	Record record;
	const char* body;
};

// Three messages, in the order of their dates.
const Message messages[] = {
	{{"cur/1:2,S", "", "one@example.com", 1577880000, "Alice Smith <alice@example.com>",
	  "Bob <bob@example.org>", "Quarterly report", "seen", 1200},
	 "The numbers are in, see the attached sheet."},
	{{"cur/2:2,RS", "", "two@example.com", 1609502400, "Bob <bob@example.org>",
	  "Alice Smith <alice@example.com>", "Re: Quarterly report", "replied seen", 5000},
	 "Thanks for the numbers."},
	{{"archive/new/3", "/archive", "three@example.net", 1641038400,
	  "Carol <carol@example.net>", "alice@example.com", "Repository move", "new unread",
	  20000},
	 "The repository moved to the new host."},
};

// A sender and a subject with a tab and another control character, which
// encoded words can hold.
const Message control_message{{"cur/4:2,S", "", "four@example.com", 1577880000,
                               "Eve\tTab <eve@example.com>", "alice@example.com",
                               "one\ttwo\x01three", "seen", 100},
                              "Text."};

// A record with what a hostile or broken message can leave in each field:
// quotes, backslashes, control characters, bytes that are no UTF-8, a NUL,
// line separators and C1 controls, a very long subject, no date and no
// flags.
constexpr size_t HostileSubjectBytes = 100000; // far past any buffer of a line
const Message&
hostile_message()
{
	static const Message message{
		{"cur/5:2,\"q\\\t\x1f\xff", "", "q\"uote\\d@example.com", 0,
	         "Eve \x01\x1f\x7f <eve@example.com>", "\u2028 \u0085\u009b \xfe <u@example.com>",
	         "\b\f\r\tnul\0end "s + std::string(HostileSubjectBytes, 'x'), "", 5000000000},
		"Text."};
	return message;
}

// A winter and a summer message, for local dates on both sides of a
// change to daylight saving time.
const Message season_messages[] = {
	{{"cur/6:2,S", "", "winter@example.com", 1577880000, "Wi <wi@example.com>", "", "Winter",
	  "seen", 10},
	 "Snow."},
	{{"cur/7:2,S", "", "summer@example.com", 1593604800, "Su <su@example.com>", "", "Summer",
	  "seen", 20},
	 "Sun."},
};

void
add_words(Xapian::Document& doc, std::string_view prefix, const std::string& text,
          bool positions)
{
	Xapian::termpos pos = 0;
	for (const auto& word : words_of(text)) {
		const std::string term = std::string{prefix} + word;
		if (positions) {
			doc.add_posting(term, ++pos);
			if (const auto stemmed = stem_term(default_stemmer(), prefix, word);
			    !stemmed.empty())
				doc.add_term(stemmed);
		} else
			doc.add_term(term);
	}
}

// The addresses of a header: each "<addr>" whole, and all the words.
void
add_addresses(Xapian::Document& doc, std::string_view prefix, const std::string& header)
{
	add_words(doc, prefix, header, false);
	for (const auto& part : split(header, ","))
		if (const auto open = part.find('<'); open != std::string::npos)
			doc.add_term(std::string{prefix} +
			             utf8_flatten(part.substr(open + 1, part.find('>') - open - 1)));
		else if (part.find('@') != std::string::npos)
			doc.add_term(std::string{prefix} + utf8_flatten(part));
}

Xapian::Document
document_of(const Message& message)
{
	const auto& r = message.record;
	Xapian::Document doc;
	add_addresses(doc, PrefixFrom, r.from);
	add_addresses(doc, PrefixTo, r.to);
	add_words(doc, PrefixSubject, r.subject, true);
	add_words(doc, PrefixBody, message.body, true);
	for (const auto& flag : split(r.flags, " "))
		doc.add_value(flag_slot(flag), std::string{HeldMark});
	doc.add_term(std::string{PrefixMsgId} + r.msgid);
	// A message without an id is known by its bytes: its path stands in.
	const auto key = message_key(r.msgid, r.msgid.empty() ? r.path : "");
	doc.add_term(message_key_term(key));
	doc.add_value(SlotMessage, key);
	doc.add_term(std::string{PrefixMaildir} + (r.folder.empty() ? "/" : r.folder));
	doc.add_term(path_term(r.path));
	doc.add_value(SlotDate, date_to_time_t_string(r.date));
	doc.add_value(SlotSize, size_to_string(static_cast<int64_t>(r.size)));
	doc.set_data(encode_record(r));
	return doc;
}

// An index at dir of the messages of from whose index is in which.
void
write_index(const std::string& dir, const std::vector<size_t>& which, const char* root = Root,
            const Message* from = messages)
{
	Xapian::WritableDatabase db{dir, Xapian::DB_CREATE_OR_OVERWRITE};
	db.set_metadata(std::string{SchemaKey}, std::string{SchemaVersion});
	db.set_metadata(std::string{MaildirKey}, root);
	for (const auto i : which)
		db.add_document(document_of(from[i]));
	db.commit();
}

// A scratch directory with the whole index in "all", and its messages
// split in the shards "odd" (the first and third) and "even".
struct Indexes {
	Indexes()
	{
		g_autoptr(GError) err = nullptr;
		char* made = g_dir_make_tmp("test-vek-find-XXXXXX", &err);
		g_assert_no_error(err);
		dir = made;
		g_free(made);
		write_index(path("all"), {0, 1, 2});
		write_index(path("odd"), {0, 2});
		write_index(path("even"), {1});
		write_index(path("controls"), {0}, Root, &control_message);
		write_index(path("hostile"), {0}, Root, &hostile_message());
		write_index(path("seasons"), {0, 1}, Root, season_messages);
		// An index of a Maildir that is there, for the play program.
		const auto maildir = path("maildir");
		g_assert_cmpint(g_mkdir_with_parents((maildir + "/cur").c_str(), 0700), ==, 0);
		g_assert_true(g_file_set_contents((maildir + "/cur/1:2,S").c_str(), "", 0, nullptr));
		write_index(path("real"), {0}, maildir.c_str());
	}
	Indexes(const Indexes&) = delete;
	~Indexes()
	{
		g_autofree char* quoted = g_shell_quote(dir.c_str());
		const std::string command = std::string{"rm -rf "} + quoted;
		g_assert_cmpint(system(command.c_str()), ==, 0);
	}

	std::string path(const char* name) const { return dir + "/" + name; }

	std::string stub(const char* name, const std::string& text) const
	{
		const auto file = path(name);
		g_assert_true(g_file_set_contents(file.c_str(), text.c_str(), -1, nullptr));
		return file;
	}

	std::string dir;
};

const Indexes&
indexes()
{
	static const Indexes made;
	return made;
}

using Result = VekTest::Ran;

// vek find with args, by default in UTC so that the plain lines' dates are
// fixed.
Result
run_find(const std::vector<std::string>& args, const std::string& zone = "UTC")
{
	VekTest::Argv argv{VekTest::env("VEK"), "find"};
	argv.insert(argv.end(), args.begin(), args.end());
	const auto ran = VekTest::run(argv, {"TZ=" + zone});
	g_assert_cmpint(ran.status, >=, 0);
	return ran;
}

struct FindRow {
	const char* name;
	std::vector<std::string> args; // after --db=all
	const char* out;
	int status;
};

// The forms that an unreadable date's message names.
#define DATE_FORMS                                                                                 \
	"2009-11-18, 18.11.2009, nov-2009, november, monday, yesterday, last week, "               \
	"this month or 3d"

// The paths of the messages, newest first, as --format=path writes them.
#define P1 "/mail/cur/1:2,S\n"
#define P2 "/mail/cur/2:2,RS\n"
#define P3 "/mail/archive/new/3\n"

const FindRow find_rows[] = {
	// Fields
	{"word", {"--format=path", "numbers"}, P2 P1, ExitMatches},
	{"from-word", {"--format=path", "from:alice"}, P1, ExitMatches},
	{"from-address", {"--format=path", "from:alice@example.com"}, P1, ExitMatches},
	{"to-address", {"--format=path", "to:ALICE@example.com"}, P3 P2, ExitMatches},
	{"subject-phrase", {"--format=path", "subject:\"quarterly report\""}, P2 P1, ExitMatches},
	{"subject-not-phrase",
         {"--format=path", "subject:\"report quarterly\""},
         "",
         ExitNoMatches},
	{"body-phrase", {"--format=path", "body:\"new host\""}, P3, ExitMatches},
	{"flag", {"--format=path", "flag:replied"}, P2, ExitMatches},
	{"msgid", {"--format=path", "msgid:<three@example.net>"}, P3, ExitMatches},
	{"maildir", {"--format=path", "maildir:/archive"}, P3, ExitMatches},
	{"maildir-root", {"--format=path", "maildir:/"}, P2 P1, ExitMatches},
	// Ranges
	{"date-year", {"--format=path", "date:2021"}, P2, ExitMatches},
	{"date-range", {"--format=path", "date:2020..2021"}, P2 P1, ExitMatches},
	{"date-open", {"--format=path", "date:2021-06.."}, P3, ExitMatches},
	{"size", {"--format=path", "size:..5k"}, P2 P1, ExitMatches},
	{"size-above", {"--format=path", "size:10k.."}, P3, ExitMatches},
	// Operators
	{"not", {"--format=path", "not", "flag:seen"}, P3, ExitMatches},
	{"and-not", {"--format=path", "report", "and", "not", "from:bob"}, P1, ExitMatches},
	{"or", {"--format=path", "from:carol or from:bob"}, P3 P2, ExitMatches},
	{"words-joined", {"--format=path", "subject:report", "from:bob"}, P2, ExitMatches},
	// Regular expressions and prefixes
	{"regex", {"--format=path", "subject:/^repo/"}, P3 P2 P1, ExitMatches},
	{"regex-anchored", {"--format=path", "subject:/^repo.*y$/"}, P3, ExitMatches},
	{"wildcard", {"--format=path", "subject:repo*"}, P3 P2 P1, ExitMatches},
	{"wildcard-longer", {"--format=path", "subject:reposit*"}, P3, ExitMatches},
	{"star", {"--format=path", "*"}, P3 P2 P1, ExitMatches},
	// Order and window
	{"reverse", {"--format=path", "--reverse", "*"}, P1 P2 P3, ExitMatches},
	{"limit", {"--format=path", "--limit=2", "*"}, P3 P2, ExitMatches},
	{"offset", {"--format=path", "--offset=1", "--limit=1", "*"}, P2, ExitMatches},
	{"offset-past", {"--format=path", "--offset=5", "*"}, "", ExitNoMatches},
	// The shorter text of the numbers is the better match.
	{"relevance", {"--format=path", "--sort=relevance", "body:numbers"}, P2 P1, ExitMatches},
	{"relevance-reverse",
         {"--format=path", "--sort=relevance", "--reverse", "body:numbers"},
         P1 P2,
         ExitMatches},
	{"relevance-window",
         {"--format=path", "--sort=relevance", "--reverse", "--limit=1", "body:numbers"},
         P1,
         ExitMatches},
	{"count", {"--count", "subject:report"}, "2\n", ExitMatches},
	{"count-none", {"--count", "subject:nothing"}, "0\n", ExitNoMatches},
	{"count-ignores-limit", {"--count", "--limit=1", "*"}, "3\n", ExitMatches},
	// Forms
	{"plain",
         {"from:carol"},
         "2022-01-01 12:00\tCarol\tRepository move\t/mail/archive/new/3\n",
         ExitMatches},
	{"plain-quoted-name",
         {"--format=plain", "from:alice"},
         "2020-01-01 12:00\tAlice Smith\tQuarterly report\t/mail/cur/1:2,S\n",
         ExitMatches},
	{"json",
         {"--format=json", "from:carol"},
         "{\"path\":\"/mail/archive/new/3\",\"folder\":\"/archive\","
         "\"message-id\":\"three@example.net\",\"date\":\"2022-01-01T12:00:00Z\","
         "\"from\":\"Carol <carol@example.net>\",\"to\":\"alice@example.com\","
         "\"cc\":\"\",\"subject\":\"Repository "
         "move\",\"files\":[\"/mail/archive/new/"
         "3\"],\"in-reply-to\":null,\"thread\":\"dde57476fe268ea1\",\"references\":[],\"flags\":["
         "\"new\",\"unread\"],\"tags\":[],"
         "\"size\":20000}\n",
         ExitMatches},
	// No match, bad options
	{"none", {"subject:nothing"}, "", ExitNoMatches},
	{"empty-regex", {"subject:/zzz/"}, "", ExitNoMatches},
	{"bad-format", {"--format=xml", "a"}, "", ExitError},
	{"bad-sort", {"--sort=size", "a"}, "", ExitError},
	{"bad-limit", {"--limit=-1", "a"}, "", ExitError},
	// The query's budget: a word in the default fields costs eight (three
	// address terms, a subject and a body word and the stems of each, an or).
	{"max-terms-within", {"--format=path", "--max-terms=8", "numbers"}, P2 P1, ExitMatches},
	{"max-terms-over", {"--format=path", "--max-terms=7", "numbers"}, "", ExitError},
	{"max-terms-none", {"--format=path", "--max-terms=0", "numbers"}, P2 P1, ExitMatches},
	{"bad-max-terms", {"--max-terms=many", "a"}, "", ExitError},
	{"max-terms-words", {"--max-terms=2", "--format=path", "a", "b", "c"}, "", ExitError},
	{"no-query", {}, "", ExitError},
	// As people type a query
	{"punctuation-dropped", {"--format=path", "subject:report()"}, P2 P1, ExitMatches},
	{"only-punctuation", {"--count", ")"}, "", ExitError},
	{"minus-field", {"--format=path", "report -from:bob"}, P1, ExitMatches},
	{"minus-word", {"--format=path", "report -thanks"}, P1, ExitMatches},
	{"recip", {"--format=path", "recip:alice"}, P3 P2, ExitMatches},
	{"contact", {"--format=path", "contact:alice"}, P3 P2 P1, ExitMatches},
	{"notmuch-id", {"--format=path", "id:three@example.net"}, P3, ExitMatches},
	{"notmuch-tag", {"--count", "tag:inbox"}, "0\n", ExitNoMatches},
	{"bad-tag", {"--count", "tag:\"a b\""}, "", ExitError},
	{"bad-exclude", {"--exclude=maybe", "a"}, "", ExitError},
	{"field-group", {"--count", "subject:(report or move)"}, "", ExitError},
	{"date-dotted", {"--format=path", "date:01.01.2021.."}, P3 P2, ExitMatches},
	{"date-month-name", {"--format=path", "date:jan-2022"}, P3, ExitMatches},
	{"date-unreadable", {"--count", "date:2009-13"}, "", ExitError},
	{"size-decimal", {"--format=path", "size:..1.2k"}, P1, ExitMatches},
	{"size-unreadable", {"--count", "size:big"}, "", ExitError},
	// Stems: a word finds its forms, a quoted one itself
	{"stem", {"--format=path", "body:number"}, P2 P1, ExitMatches},
	{"stem-default-fields", {"--format=path", "moving"}, P3, ExitMatches},
	{"stem-quoted", {"--format=path", "body:\"number\""}, "", ExitNoMatches},
	{"stem-none", {"--format=path", "--stem=none", "body:number"}, "", ExitNoMatches},
	{"stem-bad-language", {"--stem=klingon", "a"}, "", ExitError},
};

void
test_find(gconstpointer data)
{
	const auto* row = static_cast<const FindRow*>(data);
	std::vector<std::string> args{"--db=" + indexes().path("all")};
	args.insert(args.end(), row->args.begin(), row->args.end());
	const auto result = run_find(args);
	g_assert_cmpstr(result.out.c_str(), ==, row->out);
	g_assert_cmpint(result.status, ==, row->status);
	if (row->status == ExitError)
		g_assert_cmpstr(result.err.c_str(), !=, "");
}

// The bound from the environment, and the refusal that names it; the
// option wins over the variable.
struct BudgetRow {
	const char* name;
	const char* env;
	std::vector<std::string> args; // before the query "numbers"
	const char* err;
	int status;
};

const BudgetRow budget_rows[] = {
	{"env-over",
         "VEK_MAX_TERMS=7",
         {},
         "vek find: the query is too large: it comes to more than 7 terms and operators, a "
         "prefix search counted as 1000; --max-terms or $VEK_MAX_TERMS sets the bound\n",
         ExitError},
	{"env-within", "VEK_MAX_TERMS=8", {}, "", ExitMatches},
	{"option-wins", "VEK_MAX_TERMS=7", {"--max-terms=8"}, "", ExitMatches},
	{"env-bad",
         "VEK_MAX_TERMS=lots",
         {},
         "vek find: $VEK_MAX_TERMS takes a number from 0 to 4294967295, not 'lots'\n",
         ExitError},
};

void
test_budget(gconstpointer data)
{
	const auto& row = *static_cast<const BudgetRow*>(data);
	VekTest::Argv argv{VekTest::env("VEK"), "find", "--count", "--db=" + indexes().path("all")};
	argv.insert(argv.end(), row.args.begin(), row.args.end());
	argv.push_back("numbers");
	const auto ran = VekTest::run(argv, {"TZ=UTC", row.env});
	g_assert_cmpstr(ran.err.c_str(), ==, row.err);
	g_assert_cmpint(ran.status, ==, row.status);
}

// A query that needs more memory than there is, past its budget's check,
// is an error that says so, not an abort: an or of 30,000 words takes some
// 220 MB, here allowed 150 MB of address space.
void
test_out_of_memory()
{
#if defined(VEK_TEST_ASAN) || defined(__SANITIZE_THREAD__)
	g_test_skip("the sanitizers reserve more address space than the limit");
	return;
#endif
	static constexpr int Words = 30000;
	static constexpr int AddressSpaceKb = 150 * 1024;
	VekTest::Argv argv{"/bin/sh", "-c",
	                   "ulimit -v " + std::to_string(AddressSpaceKb) + " && exec \"$0\" \"$@\"",
	                   VekTest::env("VEK"), "find", "--count", "--max-terms=0",
	                   "--db=" + indexes().path("all")};
	for (int i = 0; i != Words; ++i) {
		if (i)
			argv.push_back("or");
		argv.push_back(format("absent%d", i));
	}
	const auto ran = VekTest::run(argv, {"TZ=UTC"});
	g_assert_cmpstr(ran.err.c_str(), ==,
	                "vek find: out of memory running the query; a smaller query needs less\n");
	g_assert_cmpint(ran.status, ==, ExitError);
}

// Warnings go to standard error as lines when it is no terminal, and the
// search goes on with the best-effort tree.
void
test_warnings()
{
	const auto result = run_find({"--db=" + indexes().path("all"), "--format=path",
	                              "(subject:move"});
	g_assert_cmpstr(result.out.c_str(), ==, P3);
	g_assert_cmpstr(result.err.c_str(), ==, "vek find: warning: 1: expected: ')'\n");
	g_assert_cmpint(result.status, ==, ExitMatches);
}

// A bound that cannot be read fails the search with a message naming it,
// once, also when the parser reads a reversed range twice; one read as
// typed needs no note.
struct NoteRow {
	const char* name;
	const char* query;
	const char* err;
	int status;
};

const NoteRow note_rows[] = {
	{"no-date", "date:bogus..",
         "vek find: date 'bogus' cannot be read; write it as " DATE_FORMS
         ", or leave a side of '..' open\n",
         ExitError},
	{"impossible-date", "date:202013",
         "vek find: date '202013' cannot be read; write it as " DATE_FORMS
         ", or leave a side of '..' open\n",
         ExitError},
	{"no-size", "size:big",
         "vek find: size 'big' cannot be read; write it as 10k, 1.5m or 2g, or leave a side of "
         "'..' open\n",
         ExitError},
	{"reversed", "date:2022..2020-1", "", ExitMatches},
	{"words", "date:yesterday..", "", ExitNoMatches},
	{"punctuation", "report ?",
         "vek find: note: '?' holds no word to search for and is left out\n", ExitMatches},
	{"minus", "report -thanks", "vek find: note: '-thanks' is read as 'not thanks'\n",
         ExitMatches},
};

void
test_notes(gconstpointer data)
{
	const auto* row = static_cast<const NoteRow*>(data);
	const auto result = run_find({"--db=" + indexes().path("all"), "--count", row->query});
	g_assert_cmpstr(result.err.c_str(), ==, row->err);
	g_assert_cmpint(result.status, ==, row->status);
}

// Control characters in a plain line are blanks: a tab would add a field.
void
test_plain_controls()
{
	const auto result = run_find({"--db=" + indexes().path("controls"), "*"});
	g_assert_cmpstr(result.out.c_str(), ==,
	                "2020-01-01 12:00\tEve Tab\tone two three\t/mail/cur/4:2,S\n");
	g_assert_cmpint(result.status, ==, ExitMatches);
}

// The string member name of object, which must be there.
std::string
member_text(JsonObject* object, const char* name)
{
	g_assert_true(json_object_has_member(object, name));
	return json_object_get_string_member(object, name);
}

// The JSON of a hostile record reads back as its fields in valid UTF-8
// (carriage returns blanked as in every record), with the members in their
// order; and holds no raw control character, which strict readers refuse.
// python3's strict reader takes it too.
void
test_json_hostile()
{
	const auto result = run_find({"--db=" + indexes().path("hostile"), "--format=json", "*"});
	g_assert_cmpint(result.status, ==, ExitMatches);
	const auto& line = result.out;
	g_assert_cmpint(std::count(line.begin(), line.end(), '\n'), ==, 1);
	g_assert_true(line.back() == '\n');
	g_assert_true(VekTest::only_safe_bytes(line));

	g_autoptr(JsonParser) parser = json_parser_new();
	g_autoptr(GError) err = nullptr;
	g_assert_true(json_parser_load_from_data(parser, line.c_str(), -1, &err));
	g_assert_no_error(err);
	JsonObject* hit = json_node_get_object(json_parser_get_root(parser));
	std::string names;
	g_autoptr(GList) members = json_object_get_members(hit);
	for (GList* member = members; member; member = member->next)
		names += std::string{static_cast<const char*>(member->data)} + " ";
	g_assert_cmpstr(names.c_str(), ==,
	                "path folder message-id date from to cc subject files in-reply-to "
	                "thread references flags tags size ");

	struct Expected {
		const char* name;
		std::string value;
	};
	const std::string to = "\u2028 \u0085\u009b \ufffd <u@example.com>";
	const Expected expected[] = {
		{"path", "/mail/cur/5:2,\"q\\\t\x1f\ufffd"},
		{"folder", "/"},
		{"message-id", "q\"uote\\d@example.com"},
		{"from", "Eve \x01\x1f\x7f <eve@example.com>"},
		{"to", to},
		{"subject", "\b\f \tnul\ufffdend " + std::string(HostileSubjectBytes, 'x')},
	};
	for (const auto& member : expected) {
		const auto value = member_text(hit, member.name);
		g_assert_cmpstr(value.c_str(), ==, member.value.c_str());
	}
	g_assert_true(json_object_get_null_member(hit, "date"));
	g_assert_cmpuint(json_array_get_length(json_object_get_array_member(hit, "flags")), ==, 0);
	g_assert_cmpint(json_object_get_int_member(hit, "size"), ==, 5000000000);

	std::vector<std::string> strictly;
	if (VekTest::strict_json_strings(line, "to", strictly))
		g_assert_cmpstr(strictly.at(0).c_str(), ==, to.c_str());
}

struct Path0Row {
	const char* name;
	const char* db;
	const char* query;
	std::string out;
};

// The bytes of a literal, NULs included.
template <size_t N>
std::string
bytes(const char (&text)[N])
{
	return std::string{text, N - 1};
}

// Each path exactly as its bytes, a newline or a tab included, and a NUL
// after it, for xargs -0.
const Path0Row path0_rows[] = {
	{"plain", "all", "subject:report", bytes("/mail/cur/2:2,RS\0/mail/cur/1:2,S\0")},
	{"controls", "hostile", "*", bytes("/mail/cur/5:2,\"q\\\t\x1f\xff\0")},
};

void
test_path0(gconstpointer data)
{
	const auto& row = *static_cast<const Path0Row*>(data);
	// Read as bytes: the runner of the other tests stops at a NUL.
	const auto db = "--db=" + indexes().path(row.db);
	g_autoptr(GError) err = nullptr;
	g_autoptr(GSubprocess) find = g_subprocess_new(
		G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, VekTest::env("VEK").c_str(), "find",
		db.c_str(), "--format=path0", row.query, nullptr);
	g_assert_no_error(err);
	g_autoptr(GBytes) out = nullptr;
	g_assert_true(g_subprocess_communicate(find, nullptr, nullptr, &out, nullptr, &err));
	g_assert_no_error(err);
	g_assert_cmpint(g_subprocess_get_exit_status(find), ==, ExitMatches);
	gsize size = 0;
	const auto* text = static_cast<const char*>(g_bytes_get_data(out, &size));
	const std::string got{text, size};
	g_assert_cmpuint(got.size(), ==, row.out.size());
	g_assert_true(got == row.out);
}

// Every JSON line that vek find writes, hostile records and dates of two
// seasons included, is valid under its published schema.
void
test_json_schema()
{
	for (const char* db : {"all", "hostile", "seasons", "controls"}) {
		const auto result = run_find({"--db=" + indexes().path(db), "--format=json", "*"},
		                             "Europe/Berlin");
		g_assert_cmpint(result.status, ==, ExitMatches);
		if (!VekTest::check_json_schema(result.out, "vek-find.schema.json", true))
			return;
	}
}

struct ZoneRow {
	const char* name;
	const char* format;
	const char* out;
};

// Berlin is an hour ahead of UTC in winter, two in summer.
const ZoneRow zone_rows[] = {
	{"plain", "--format=plain",
         "2020-07-01 14:00\tSu\tSummer\t/mail/cur/7:2,S\n"
         "2020-01-01 13:00\tWi\tWinter\t/mail/cur/6:2,S\n"},
	{"json", "--format=json",
         "{\"path\":\"/mail/cur/7:2,S\",\"folder\":\"/\",\"message-id\":\"summer@example.com\","
         "\"date\":\"2020-07-01T14:00:00+02:00\",\"from\":\"Su <su@example.com>\",\"to\":\"\","
         "\"cc\":\"\",\"subject\":\"Summer\",\"files\":[\"/mail/cur/7:2,S\"],"
         "\"in-reply-to\":null,\"thread\":\"5086362fa7bfba25\",\"references\":[],\"flags\":["
         "\"seen\"],\"tags\":[],\"size\":20}\n"
         "{\"path\":\"/mail/cur/6:2,S\",\"folder\":\"/\",\"message-id\":\"winter@example.com\","
         "\"date\":\"2020-01-01T13:00:00+01:00\",\"from\":\"Wi <wi@example.com>\",\"to\":\"\","
         "\"cc\":\"\",\"subject\":\"Winter\",\"files\":[\"/mail/cur/6:2,S\"],"
         "\"in-reply-to\":null,\"thread\":\"cb6615c9dad18f4d\",\"references\":[],\"flags\":["
         "\"seen\"],\"tags\":[],\"size\":10}\n"},
};

// Each date in the local time zone, with the offset of its own season.
void
test_local_dates(gconstpointer data)
{
	const auto* row = static_cast<const ZoneRow*>(data);
	const auto result =
		run_find({"--db=" + indexes().path("seasons"), row->format, "*"}, "Europe/Berlin");
	g_assert_cmpstr(result.out.c_str(), ==, row->out);
	g_assert_cmpint(result.status, ==, ExitMatches);
}

// Which of vek find's outputs goes to a terminal; the other to /dev/null.
enum struct OnTerminal { Out, Err };

// What a run of vek find wrote to a pseudo-terminal as its standard output
// or error, with the terminal's "\r\n" line ends made "\n" again; false,
// the test skipped, where there is no terminal.
// The terminal of a run: its columns (0: none known), $COLUMNS (nullptr:
// unset) and $LC_ALL (nullptr: as it is).
struct Terminal {
	unsigned short columns{};
	const char* columns_var{};
	const char* lc_all{};
};

bool
written_on_terminal(const std::vector<std::string>& args, OnTerminal which, std::string& text,
                    const Terminal& size = {})
{
	VekTest::Pty pty;
	if (!pty.ok())
		return false;
	struct winsize window {};
	window.ws_col = size.columns;
	window.ws_row = size.columns ? 24 : 0;
	g_assert_cmpint(ioctl(pty.slave(), TIOCSWINSZ, &window), ==, 0);

	const char* program = g_getenv("VEK");
	std::vector<const char*> argv{program, "find"};
	for (const auto& arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);
	GPid pid;
	g_autoptr(GError) err = nullptr;
	const int null_out = open("/dev/null", O_WRONLY);
	const bool out = which == OnTerminal::Out;
	g_auto(GStrv) env = g_environ_setenv(g_get_environ(), "TZ", "UTC", TRUE);
	env = size.columns_var ? g_environ_setenv(env, "COLUMNS", size.columns_var, TRUE)
	                       : g_environ_unsetenv(env, "COLUMNS");
	if (size.lc_all)
		env = g_environ_setenv(env, "LC_ALL", size.lc_all, TRUE);
	g_spawn_async_with_fds(nullptr, const_cast<char**>(argv.data()), env,
	                       G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, -1,
	                       out ? pty.slave() : null_out, out ? null_out : pty.slave(), &err);
	g_assert_no_error(err);
	close(null_out);
	pty.close_slave();
	waitpid(pid, nullptr, 0);

	// The terminal keeps what the program wrote after it ended; reading
	// past it fails with EIO, since no one has the other side open.
	text.clear();
	char buffer[4096];
	for (ssize_t n; (n = read(pty.master(), buffer, sizeof buffer)) > 0;)
		text.append(buffer, static_cast<size_t>(n));
	for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
		text.erase(at, 1);
	return true;
}

// On a terminal, the warnings stand under the query as carets, both lines
// after the program's name so that they line up.
void
test_warnings_on_terminal()
{
	std::string err;
	if (!written_on_terminal(
		    {"--db=" + indexes().path("all"), "--format=path", "  (subject:move or"},
		    OnTerminal::Err, err))
		return;
	g_assert_cmpstr(err.c_str(), ==,
	                "vek find: (subject:move or\nvek find:  ^  1: expected: ')'\n");
}

struct TerminalRow {
	const char* name;
	Terminal terminal;
	const char* out;
};

// The two matches of "report" whole, and on 60 columns.
constexpr const char* WholeLines =
	"2021-01-01 12:00  Bob          Re: Quarterly report  /mail/cur/2:2,RS\n"
	"2020-01-01 12:00  Alice Smith  Quarterly report      /mail/cur/1:2,S\n";
constexpr const char* SixtyColumnLines =
	"2021-01-01 12:00  Bob         Re: Quarter\u2026  /mail/cur/2:2,RS\n"
	"2020-01-01 12:00  Alice Smi\u2026  Quarterly r\u2026  /mail/cur/1:2,S\n";

// On a terminal, plain lines stand in columns that follow its width (else
// $COLUMNS, else 80): the date, the sender in at most 20 columns, the
// subject and the path, the widest cut first so that a line fits.
const TerminalRow terminal_rows[] = {
	{"whole", {120, "40", "C.UTF-8"}, WholeLines},
	{"subject-cut", {60, nullptr, "C.UTF-8"}, SixtyColumnLines},
	{"columns-var", {0, "60", "C.UTF-8"}, SixtyColumnLines},
	{"default-80", {0, nullptr, "C.UTF-8"}, WholeLines},
	// Bytes as they are.
	{"c-locale", {60, nullptr, "C"}, SixtyColumnLines},
	// As narrow as the columns go: the line is longer than the terminal.
	{"narrowest",
         {30, nullptr, "C.UTF-8"},
         "2021-01-01 12:00  Bob       Re: Quarter\u2026  /mail/cur/2:2,RS\n"
         "2020-01-01 12:00  Alice S\u2026  Quarterly r\u2026  /mail/cur/1:2,S\n"},
};

void
test_plain_on_terminal(gconstpointer data)
{
	const auto& row = *static_cast<const TerminalRow*>(data);
	std::string out;
	if (!written_on_terminal({"--db=" + indexes().path("all"), "report"}, OnTerminal::Out, out,
	                         row.terminal))
		return;
	g_assert_cmpstr(out.c_str(), ==, row.out);
}

// Where no terminal can be opened, the tests that need one skip.
void
test_no_terminal()
{
	VekTest::Argv paths{"/find/warnings-on-terminal"};
	for (const auto& row : terminal_rows)
		paths.push_back("/find/plain-on-terminal/"s + row.name);
	VekTest::check_skips_without_pts(paths);
}

// Deep queries through the program: a single argument holds at most
// 128 KB, so the query comes in words that vek find joins (cut between
// parentheses: Depth is a multiple of WordBytes).
void
test_deep_query()
{
	constexpr size_t Depth = 100000;
	constexpr size_t WordBytes = 10000;
	std::vector<std::string> args{"--db=" + indexes().path("all"), "--format=path"};
	const std::string text = std::string(Depth, '(') + "subject:move" + std::string(Depth, ')');
	for (size_t at = 0; at < text.size(); at += WordBytes)
		args.push_back(text.substr(at, WordBytes));
	auto result = run_find(args);
	g_assert_cmpstr(result.out.c_str(), ==, P3);
	g_assert_cmpstr(result.err.c_str(), ==, "");

	args.resize(2);
	for (size_t i = 0; i != Depth; ++i)
		args.push_back(i % 2 ? "and" : "numbers");
	args.push_back("not");
	args.push_back("from:bob");
	result = run_find(args);
	g_assert_cmpstr(result.out.c_str(), ==, P1);
}

void
test_no_index()
{
	const auto missing = indexes().path("missing");
	const auto result = run_find({"--db=" + missing, "a"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), missing.c_str()));
	g_assert_nonnull(strstr(result.err.c_str(), "vek index"));
}

// The default index is "vek" in the cache directory.
void
test_default_db()
{
	const auto cache = indexes().path("cache");
	g_assert_cmpint(g_mkdir_with_parents(cache.c_str(), 0700), ==, 0);
	const auto link = cache + "/vek";
	g_assert_cmpint(symlink(indexes().path("all").c_str(), link.c_str()) == 0 || errno == EEXIST,
	                ==, TRUE);
	if (g_test_subprocess()) {
		g_setenv("XDG_CACHE_HOME", cache.c_str(), TRUE);
		const auto result = run_find({"--count", "*"});
		g_print("%s", result.out.c_str());
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout("3\n");
}

void
test_not_vek()
{
	const auto other = indexes().path("other");
	{
		Xapian::WritableDatabase db{other, Xapian::DB_CREATE_OR_OVERWRITE};
		db.set_metadata(std::string{SchemaKey}, "0");
		db.commit();
	}
	const auto result = run_find({"--db=" + other, "a"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), "another version of vek"));
	g_assert_nonnull(strstr(result.err.c_str(), "'vek index --rebuild'"));
}

// GLib's German for an unknown option, as C.UTF-8 with LANGUAGE=de gives
// it; "" where GLib's translations are not installed.
std::string
german_unknown_option()
{
	constexpr const char* English = "Unknown option %s";
	const std::string messages = setlocale(LC_MESSAGES, nullptr);
	const char* language = g_getenv("LANGUAGE");
	const std::string old_language = language ? language : "";
	setlocale(LC_MESSAGES, "C.UTF-8");
	g_setenv("LANGUAGE", "de", TRUE);
	const char* german = dgettext("glib20", English);
	std::string text = german == English ? "" : german;
	if (language)
		g_setenv("LANGUAGE", old_language.c_str(), TRUE);
	else
		g_unsetenv("LANGUAGE");
	setlocale(LC_MESSAGES, messages.c_str());
	return text;
}

// GLib's messages on the options stay English in any language, as vek's
// own words around them do: no line mixes two languages.
void
test_option_language()
{
	if (german_unknown_option().empty()) {
		g_test_skip("GLib's German translations are not installed");
		return;
	}
	VekTest::Argv argv{VekTest::env("VEK"), "find", "--bogus", "a"};
	const auto result = VekTest::run(argv, {"LC_ALL=C.UTF-8", "LANGUAGE=de"});
	const std::string expected = "vek find: Unknown option --bogus; see 'vek find --help'\n";
	g_assert_cmpstr(result.err.c_str(), ==, expected.c_str());
	g_assert_cmpint(result.status, ==, ExitError);
}

// --open hands the first match to the play program.
void
test_open()
{
	if (g_test_subprocess()) {
		const auto out = indexes().path("opened");
		const auto script = indexes().stub("play.sh", "#!/bin/sh\nprintf '%s' \"$1\" > " + out +
		                                                  "\n");
		g_assert_cmpint(g_chmod(script.c_str(), 0700), ==, 0);
		g_setenv("VEK_PLAY_PROGRAM", script.c_str(), TRUE);
		auto result = run_find({"--db=" + indexes().path("real"), "--open", "--format=path", "*"});
		g_assert_cmpint(result.status, ==, ExitMatches);
		// The play program runs in a session of its own: wait for its file.
		g_autofree char* opened = nullptr;
		for (int tries = 0; tries != 100 && !opened; ++tries) {
			if (!g_file_get_contents(out.c_str(), &opened, nullptr, nullptr))
				g_usleep(50000);
		}
		const auto expected = indexes().path("maildir") + "/cur/1:2,S";
		g_print("%s", g_strcmp0(opened, expected.c_str()) == 0 ? "opened" : opened);
		return;
	}
	g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_DEFAULT);
	g_test_trap_assert_passed();
	g_test_trap_assert_stdout("opened");
}

// A match whose file is gone is an error, not a run of the play program.
void
test_open_missing()
{
	const auto result = run_find({"--db=" + indexes().path("all"), "--open", "*"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), "cannot open /mail/archive/new/3"));
	g_assert_null(strstr(result.err.c_str(), "CRITICAL"));
}

// A server of one shard on a loopback port: xapian-tcpsrv, stopped with
// the object.
struct Server {
	explicit Server(const std::string& db)
	{
		port = free_port();
		const auto port_text = std::to_string(port);
		const char* argv[] = {"xapian-tcpsrv", "--interface", "127.0.0.1", "--port",
		                      port_text.c_str(), db.c_str(), nullptr};
		g_autoptr(GError) err = nullptr;
		g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
		              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
		                                       G_SPAWN_STDOUT_TO_DEV_NULL |
		                                       G_SPAWN_STDERR_TO_DEV_NULL),
		              nullptr, nullptr, &pid, &err);
		g_assert_no_error(err);
		wait_until_listening();
	}
	Server(const Server&) = delete;
	// The server waits for its connections to end on SIGTERM.
	~Server()
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}

	// A port that nothing listens on, as the kernel picks them.
	static guint16 free_port()
	{
		g_autoptr(GSocket) socket = listening_socket();
		g_autoptr(GSocketAddress) address = g_socket_get_local_address(socket, nullptr);
		return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
	}

	// A socket on a loopback port of the kernel's choice that listens but
	// never answers.
	static GSocket* listening_socket()
	{
		g_autoptr(GError) err = nullptr;
		GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
		                               G_SOCKET_PROTOCOL_TCP, &err);
		g_assert_no_error(err);
		g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
		g_autoptr(GSocketAddress) any = g_inet_socket_address_new(loopback, 0);
		g_assert_true(g_socket_bind(socket, any, FALSE, &err));
		g_assert_true(g_socket_listen(socket, &err));
		return socket;
	}

	void wait_until_listening() const
	{
		const gint64 deadline = g_get_monotonic_time() + ServerStartMs * 1000;
		while (g_get_monotonic_time() < deadline) {
			g_autoptr(GSocketClient) client = g_socket_client_new();
			g_autoptr(GSocketConnection) connection =
				g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
			if (connection)
				return;
			g_usleep(20000);
		}
		g_assert_not_reached();
	}

	std::string stub_line() const { return "remote 127.0.0.1:" + std::to_string(port) + "\n"; }

	GPid pid{};
	guint16 port{};
};

// Every order and window over the shards must be that of one index.
const std::vector<std::vector<std::string>> shard_queries = {
	{"--format=json", "*"},
	{"--format=path", "--reverse", "*"},
	{"--format=path", "--limit=1", "--offset=1", "*"},
	{"--format=path", "--sort=relevance", "numbers or report"},
	{"--count", "alice"},
	{"--format=path", "subject:/^repo/"},
	{"--format=path", "subject:repo*"},
	{"--format=path", "date:2021.. and not flag:new"},
};

void
expect_same_answers(const std::vector<std::string>& shard_dbs)
{
	for (const auto& query : shard_queries) {
		std::vector<std::string> one{"--db=" + indexes().path("all")};
		std::vector<std::string> split = shard_dbs;
		one.insert(one.end(), query.begin(), query.end());
		split.insert(split.end(), query.begin(), query.end());
		const auto expected = run_find(one);
		const auto got = run_find(split);
		g_assert_cmpstr(got.out.c_str(), ==, expected.out.c_str());
		g_assert_cmpstr(got.err.c_str(), ==, expected.err.c_str());
		g_assert_cmpint(got.status, ==, expected.status);
	}
}

void
test_shards_local()
{
	expect_same_answers({"--db=" + indexes().path("odd"), "--db=" + indexes().path("even")});
	const auto stub = indexes().stub("local.stub", "# two shards\nauto odd\n\nauto " +
	                                                   indexes().path("even") + "\n");
	expect_same_answers({"--db=" + stub});
}

void
test_shards_remote()
{
	const Server odd{indexes().path("odd")};
	const Server even{indexes().path("even")};
	const auto stub = indexes().stub("remote.stub", odd.stub_line() + even.stub_line());
	expect_same_answers({"--db=" + stub});
	// A remote shard and a local one.
	const auto mixed = indexes().stub("mixed.stub", odd.stub_line());
	expect_same_answers({"--db=" + mixed, "--db=" + indexes().path("even")});
}

// A shard that refuses the connection, and one that takes it but never
// answers, are errors that name them, within the timeout.
void
test_shards_unreachable()
{
	const auto refused_port = std::to_string(Server::free_port());
	const auto refused = indexes().stub("refused.stub", "remote 127.0.0.1:" + refused_port + "\n");
	auto result = run_find({"--db=" + refused, "*"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), ("127.0.0.1:" + refused_port).c_str()));
	g_assert_nonnull(strstr(result.err.c_str(), "cannot reach"));

	g_autoptr(GSocket) silent = Server::listening_socket();
	g_autoptr(GSocketAddress) address = g_socket_get_local_address(silent, nullptr);
	const auto silent_port =
		std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)));
	const auto hanging = indexes().stub("silent.stub", "remote 127.0.0.1:" + silent_port + "\n");
	const gint64 start = g_get_monotonic_time();
	result = run_find({"--db=" + hanging, "--timeout=1", "*"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), ("127.0.0.1:" + silent_port).c_str()));
	// Well within the ten seconds of the default, on a loaded machine too.
	g_assert_cmpint(g_get_monotonic_time() - start, <, 8 * G_USEC_PER_SEC);
}

struct StubRow {
	const char* name;
	const char* text;
	const char* error; // a part of the message
};

const StubRow stub_rows[] = {
	{"unknown-type", "inmemory\n", "unknown database type 'inmemory'"},
	{"bad-port", "remote 127.0.0.1:http\n", "HOST:PORT"},
	{"missing-shard", "auto nowhere\n", "no index at"},
	{"loop", "auto loop.stub\n", "nest more than"},
	{"empty", "# nothing\n\n", "lists no database"},
};

void
test_stub_error(gconstpointer data)
{
	const auto* row = static_cast<const StubRow*>(data);
	const auto stub = indexes().stub("loop.stub", row->text);
	const auto result = run_find({"--db=" + stub, "*"});
	g_assert_cmpint(result.status, ==, ExitError);
	g_assert_nonnull(strstr(result.err.c_str(), row->error));
}

} // namespace

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/find/query", find_rows, test_find);
	g_test_add_func("/find/warnings", test_warnings);
	add_rows("/find/notes", note_rows, test_notes);
	add_rows("/find/budget", budget_rows, test_budget);
	g_test_add_func("/find/out-of-memory", test_out_of_memory);
	g_test_add_func("/find/warnings-on-terminal", test_warnings_on_terminal);
	Vek::add_rows("/find/plain-on-terminal", terminal_rows, test_plain_on_terminal);
	g_test_add_func("/find/no-terminal", test_no_terminal);
	g_test_add_func("/find/plain-controls", test_plain_controls);
	g_test_add_func("/find/json-hostile", test_json_hostile);
	add_rows("/find/local-dates", zone_rows, test_local_dates);
	add_rows("/find/path0", path0_rows, test_path0);
	g_test_add_func("/find/json-schema", test_json_schema);
	g_test_add_func("/find/deep-query", test_deep_query);
	g_test_add_func("/find/no-index", test_no_index);
	g_test_add_func("/find/default-db", test_default_db);
	g_test_add_func("/find/not-vek", test_not_vek);
	g_test_add_func("/find/option-language", test_option_language);
	g_test_add_func("/find/open", test_open);
	g_test_add_func("/find/open-missing", test_open_missing);
	g_test_add_func("/find/shards/local", test_shards_local);
	g_test_add_func("/find/shards/remote", test_shards_remote);
	g_test_add_func("/find/shards/unreachable", test_shards_unreachable);
	add_rows("/find/stub-error", stub_rows, test_stub_error);
	return g_test_run();
}
