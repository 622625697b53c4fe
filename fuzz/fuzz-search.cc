// A query as vek find runs it, over a small in-memory index of the schema:
// parsed with the search processor (regular expressions answered from the
// index, with at most as many matches as the input's last byte steers),
// compiled with its threads looked up in the index, and searched. Beyond the properties of every parse: nothing
// writes to standard error, the database never fails, compile raises
// nothing but QueryTooDeep, the query's description is not empty, the
// first matches have records that decode, and a query and its negation
// together match every message exactly once.
#include <chrono>
#include <cstdio>
#include <memory>

#include <fuzzer/FuzzedDataProvider.h>
#include <xapian.h>

#include "fuzz-checks.hh"
#include "vek-compile.hh"
#include "vek-document.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"
#include "vek-threads.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

// As vek find shows them.
constexpr Xapian::doccount FirstMatches = 10;

// Far below the fuzzers' limit on one input, and far above what matching
// the few terms of the index takes; a query may hold many patterns.
constexpr std::chrono::milliseconds MatchBudget{100};

// The bounds on a pattern's matches that a steering byte picks: none, a
// few (so that the note on the bound is made) and vek find's own.
constexpr size_t MatchCounts[] = {0, 1, 3, MaxRegexMatches};

struct Mail {
	const char* path;
	const char* folder;
	const char* from_name;
	const char* from_addr;
	const char* to_addr;
	const char* subject;
	const char* body;
	time_t date; // 0: none, the file's time stands in
	bool attachment;
	const char* answers; // the path of the message it replies to, or ""
};

// Messages whose terms a query may meet: plain and non-ASCII words,
// addresses, folders and flags, a word as long as a pattern looks at and
// one longer, dates and sizes.
const Mail Mails[] = {
	{"cur/1.host:2,S", "", "Alice Smith", "alice@example.com", "bob@example.org",
	 "Hello world", "The quick brown fox jumps over the lazy dog", 1700000000, false, ""},
	{"archive/2024/new/2.host", "/archive/2024", "Ünïcödé Üser", "u@exämple.org",
	 "alice@example.com", "Mötørhęåđ concert tickets", "hello again, see the attachment",
	 1500000000, true, ""},
	{"cur/3.host:2,FR", "", "", "carol@example.net", "", "re: hello",
	 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
	 " bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
	 0, false, "cur/1.host:2,S"},
	{"lists/dev/cur/4.host:2,ST", "/lists/dev", "Dev List", "dev@lists.example.com",
	 "dev@lists.example.com", "[dev] release 1.2 ready", "a b c d e f 1 2 3 release notes",
	 1600000000, false, ""},
};

Message
message_of(const Mail& mail)
{
	Message message;
	message.msgid = std::string{mail.path} + "@fuzz";
	message.has_date = mail.date != 0;
	message.date = mail.date;
	message.from.push_back({mail.from_name, mail.from_addr});
	if (*mail.to_addr)
		message.to.push_back({"", mail.to_addr});
	message.from_text = std::string{mail.from_name} + " <" + mail.from_addr + ">";
	message.to_text = mail.to_addr;
	message.subject = mail.subject;
	message.body.emplace_back(mail.body);
	message.has_attachment = mail.attachment;
	if (*mail.answers)
		message.in_reply_to = std::string{mail.answers} + "@fuzz";
	return message;
}

MailFile
file_of(const Mail& mail, size_t size)
{
	MailFile file;
	file.path = mail.path;
	file.folder = mail.folder;
	file.size = size;
	file.mtime = 1234567890;
	file.stamp = stamp_of(file.mtime, 0, file.size);
	return file;
}

Xapian::WritableDatabase* mail_index;

void
check_matches(Xapian::Enquire& enquire)
{
	const auto mset = enquire.get_mset(0, FirstMatches);
	Fuzz::check(mset.size() <= FirstMatches, "at most the matches asked for");
	for (auto it = mset.begin(); it != mset.end(); ++it) {
		Record record;
		Fuzz::check(decode_record(it.get_document().get_data(), record),
		            "a match's record decodes");
	}
}

Xapian::doccount
count_of(Xapian::Enquire& enquire, const Xapian::Query& query)
{
	enquire.set_query(query);
	return enquire.get_mset(0, mail_index->get_doccount()).size();
}

// tree's query and that of not tree, which match every message between
// them, each once; nothing when tree is too deep to compile.
void
compile_and_search(Tree&& tree)
{
	Xapian::Enquire enquire{*mail_index};
	ThreadCache threads{*mail_index};
	const ThreadLookup lookup = [&](const std::string& id) { return thread_terms(threads, id); };
	Xapian::Query query;
	try {
		query = compile(tree, DefaultQueryBudget, lookup);
	} catch (const QueryTooDeep&) {
		return;
	}
	Fuzz::check(!query.get_description().empty(), "a query has a description");
	enquire.set_query(query);
	check_matches(enquire);

	Tree negated{Node{Node::Type::OpNot}};
	negated.add_child(std::move(tree));
	const auto matching = count_of(enquire, query);
	const auto others = count_of(enquire, compile(negated, DefaultQueryBudget, lookup));
	Fuzz::check(matching + others == mail_index->get_doccount(),
	            "a query and its negation match every message once");
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
	mail_index = new Xapian::WritableDatabase{std::string{}, Xapian::DB_BACKEND_INMEMORY};
	size_t size = 100;
	for (const auto& mail : Mails)
		mail_index->add_document(make_document(file_of(mail, size *= 10), message_of(mail)));
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const MatchLimits limits{bytes.PickValueInArray(MatchCounts), MatchBudget};
	const auto query{bytes.ConsumeRemainingBytesAsString()};

	auto owned{std::make_unique<SearchProc>(mail_index, limits)};
	const SearchProc& proc = *owned;
	const std::unique_ptr<ProcIface> iface{std::move(owned)};
	Tree tree{Node{Node::Type::Empty}};
	const auto parsed{Fuzz::parse_checked(query, iface, {true, true}, &tree)};
	Fuzz::check(parsed.errors.empty(), "the search processor raises nothing");
	Fuzz::check(!proc.failure(), "the database does not fail");

	try {
		compile_and_search(std::move(tree));
	} catch (const Xapian::Error& e) {
		std::fprintf(stderr, "%s\n", e.get_description().c_str());
		Fuzz::check(false, "searching raises no Xapian error");
	}
	return 0;
}
