// Threads, computed when asked rather than stored: the messages that
// References and In-Reply-To link, transitively, through the ids of
// messages that are missing too. So a thread is the same whatever order its
// messages came in, and adding, moving or removing one rewrites no other.
#ifndef VEK_THREADS_HH__
#define VEK_THREADS_HH__

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <xapian.h>

#include "vek-record.hh"

namespace Vek::Search {

// A thread is walked to at most this many documents (files): far more than
// any discussion holds, and a bound on a chain of references that joins a
// whole mailing list, whose walk and tree grow with it.
inline constexpr size_t MaxThreadMessages = 10000;

// The walk looks up the ids it has reached this many at a time: one query
// per batch, so that a remote shard answers few requests.
inline constexpr size_t ThreadLookupBatch = 512;

// The field of `thread:ID` in the query language; compiled through a
// ThreadLookup (vek-compile.hh), it has no terms of its own.
inline constexpr std::string_view ThreadField = "thread";
inline constexpr std::string_view PrefixThread = "XTHREAD";
inline constexpr uint32_t FieldIdThread = 101;
// A thread id is message_hash's text: this many lowercase hex digits.
inline constexpr size_t ThreadIdDigits = 16;

struct Thread {
	// message_hash of the smallest key among its messages; "" for a
	// document that holds no key.
	std::string id;
	std::vector<Xapian::docid> docs; // every file of every message, ascending
	std::vector<std::string> keys;   // its messages' keys, sorted
	bool cut{};                      // stopped at MaxThreadMessages documents
};

// The first max matches of query over db in docid order, unweighted: a set
// of documents, read as cheaply as Xapian reads one.
Xapian::MSet matches_by_docid(const Xapian::Database& db, const Xapian::Query& query,
                              Xapian::doccount max);

// How a walk reads the index. Plain: the documents of the ids reached by
// one query a batch, which a remote shard answers in one round trip, and
// a document's references from its term list. Local, for an index read
// locally: the ids' postings read directly, without the setup of a query,
// and the references from the document's record where it names them
// unambiguously (record_references), a third of the cost of its term
// list. Both find the same thread.
enum struct ThreadWalk { Plain, Local };

// The thread of document docid of db: one walk, in rounds of lookups of the
// ids reached so far, no recursion. record, when given, is docid's.
Thread find_thread(const Xapian::Database& db, Xapian::docid docid,
                   ThreadWalk walk = ThreadWalk::Plain, const Record* record = nullptr);

// The ids that record's In-Reply-To and References give a document's
// reference terms (after PrefixReference), sorted, as its term list holds
// them; false when the blank separated References may hold an id with a
// blank, which only the term list tells apart.
bool record_references(const Record& record, std::vector<std::string>& ids);

// The message of the thread that says why it is cut, for a warning.
std::string thread_cut_note(const Thread& thread);

// Threads found once for all their documents: many matches of one thread
// cost one walk. db must outlive the cache.
class ThreadCache {
public:
	explicit ThreadCache(const Xapian::Database& db, ThreadWalk walk = ThreadWalk::Plain)
		: db_{db}, walk_{walk}
	{
	}

	// The thread of docid (whose record is record, when given); the
	// reference lives as long as the cache.
	const Thread& of(Xapian::docid docid, const Record* record = nullptr);
	// The thread that holds the message whose hash (message_hash, the J
	// term) is id, as thread:ID names it: an id printed before two threads
	// joined finds the joined one while that message is there. nullptr
	// when no message has that hash.
	const Thread* named(std::string_view id);
	// What the threads found since the last call were cut short by, once
	// each.
	std::vector<std::string> take_notes();
	const Xapian::Database& db() const { return db_; }

private:
	const Xapian::Database& db_;
	const ThreadWalk walk_;
	std::deque<Thread> threads_; // stable addresses
	std::unordered_map<Xapian::docid, size_t> of_doc_;
	std::vector<std::string> notes_;
};

// The terms of the messages of the thread named id, as thread:ID finds
// them (a ThreadLookup of vek-compile.hh); none when no message has that
// id.
std::vector<std::string> thread_terms(ThreadCache& cache, const std::string& id);

// The messages of the threads of query's matches over db (cache's), as
// one query of their keys: a search widened to whole threads. Nothing when
// nothing matches.
Xapian::Query widen_to_threads(const Xapian::Query& query, ThreadCache& cache);

// A message of a thread's tree.
inline constexpr size_t NoParent = SIZE_MAX;
struct ThreadNode {
	std::string key;
	std::vector<Xapian::docid> docs; // its files, ascending
	Record record;                   // of its first file
	size_t parent{NoParent};         // index into the tree, NoParent for a root
	size_t depth{};                  // 0 for a root
};

// The messages of thread in tree order (each after its parent, siblings and
// roots oldest first, by date, then key): a message's parent is the message
// of its In-Reply-To when the thread holds it, else that of the last of its
// References that it holds, else none; a loop of such links is broken at
// its oldest message, which becomes a root. A document whose record cannot
// be read is left out.
std::vector<ThreadNode> thread_tree(const Xapian::Database& db, const Thread& thread);

} // namespace Vek::Search

#endif /* VEK_THREADS_HH__ */
