// Opening the index for reading: one database, or several searched as one
// (local directories, stub files that list shards, remote shards served by
// xapian-tcpsrv), each checked to be an index of this schema.
#ifndef VEK_DATABASE_HH__
#define VEK_DATABASE_HH__

#include <stdexcept>
#include <string>
#include <vector>

#include <xapian.h>

namespace Vek::Search {

// A remote shard must accept the connection within this time, and answer
// each request within RemoteTimeoutMs; Xapian's own default of ten seconds
// is long for a search typed at a prompt, and a loaded shard answers a
// search well within it.
inline constexpr unsigned RemoteConnectTimeoutMs = 5000;
inline constexpr unsigned RemoteTimeoutMs = 10000;

// A search that meets a commit of a running index, or a stub that a merge
// replaced while it was read, opens the index again and starts again; a
// writer that changes it faster than this many searches take is not to be
// caught up with.
inline constexpr int MaxReopens = 8;

// Stub files may list stub files, this many in a chain; deeper is taken
// for a loop.
inline constexpr int MaxStubDepth = 8;

// The weighting of a search that orders by a value, or only counts: one
// for each term, as cheap as Xapian::BoolWeight, but it reads the wdf.
// Xapian 1.4 reads a posting list that lost documents since it was
// written wrongly when it skips the wdf ("Unexpected end of posting
// list"), and a merged index has such lists as soon as a message goes.
// Built in, so that remote shards know it.
inline Xapian::TfIdfWeight
unranked_weight()
{
	return Xapian::TfIdfWeight{"bnn"};
}

// Why a database could not be opened.
struct OpenError : std::runtime_error {
	enum struct Kind {
		NoIndex,     // nothing there, or no database
		NotVek,      // a database of another schema, or not of vek
		Unreachable, // a remote shard that does not answer
		Invalid,     // a stub file that cannot be read or understood
		Changing,    // an index that a running index kept changing under it
	};
	OpenError(Kind kind_, const std::string& msg) : std::runtime_error{msg}, kind{kind_} {}
	Kind kind;
};

// One database below the combined one, as Xapian adds them.
struct Shard {
	std::string name;    // the directory, or "host:port", as given
	std::string maildir; // the Maildir root that it indexes
	std::string stub;    // the stub file that lists it, "" for none
	bool remote{};
	int program{-1};     // the process serving a "remote :PROGRAM" shard
	Xapian::Database db; // the shard alone
	std::string stem{};  // the language of its stems (NoStems for none)
};

class IndexReader {
public:
	// Opens each of places (a directory or a stub file) and searches them
	// as one; timeout_ms bounds each request to a remote shard. A database
	// that a stub lists and a merge removed meanwhile makes it read the
	// stubs again. Raises OpenError.
	IndexReader(const std::vector<std::string>& places,
	            unsigned timeout_ms = RemoteTimeoutMs);
	// Ends the programs that serve shards, which a shard that timed out
	// leaves waiting.
	~IndexReader();
	IndexReader(const IndexReader&) = delete;
	IndexReader& operator=(const IndexReader&) = delete;

	const Xapian::Database& db() const { return db_; }
	const std::vector<Shard>& shards() const { return shards_; }
	// The shard that holds docid of the combined database.
	const Shard& shard_of(Xapian::docid docid) const
	{
		return shards_[(docid - 1) % shards_.size()];
	}
	// Catches up with what a running index has changed since: the stubs
	// are read again, since a merge replaces the databases they list.
	void reopen() { open(); }

	// What search(attempt) gives, attempt counting from 0: when it meets
	// the database changed under it (Xapian::DatabaseModifiedError, a
	// running index committed twice since it was opened), the database is
	// reopened and search runs again, MaxReopens times at most; then an
	// OpenError of kind Changing. Damage (Xapian::DatabaseCorruptError) is
	// taken for such a change when the index changed meanwhile. A remote shard that fails is an
	// OpenError of kind Unreachable that names it and its stub.
	template <typename Search>
	auto with_reopens(Search&& search)
	{
		for (int attempt = 0;; ++attempt) {
			try {
				return search(attempt);
			} catch (const Xapian::DatabaseModifiedError&) {
				if (attempt == MaxReopens)
					throw kept_changing();
				reopen();
			} catch (const Xapian::DatabaseCorruptError&) {
				// A block that a writer reused under the search can read as
				// damage: one that stays after the index changed is not.
				const auto seen = revisions();
				if (attempt == MaxReopens)
					throw kept_changing();
				reopen();
				if (revisions() == seen)
					throw;
			} catch (const Xapian::NetworkError& err) {
				throw shard_failed(err);
			}
		}
	}

private:
	void open();
	void close();
	OpenError kept_changing() const;
	std::string revisions() const;
	OpenError shard_failed(const Xapian::NetworkError& err) const;
	void add_place(const std::string& place, int depth);
	void add_stub(const std::string& stub, int depth, bool of_dir = false);
	void add_listed(const std::string& stub, const char* contents, const std::string& place,
	                int depth);
	void add_remote(const std::string& target, const std::string& stub);
	void add_shard(Shard shard);

	std::vector<std::string> places_;
	unsigned timeout_ms_;
	Xapian::Database db_;
	std::vector<Shard> shards_;
};

} // namespace Vek::Search

#endif /* VEK_DATABASE_HH__ */
