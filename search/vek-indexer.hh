// Indexing a Maildir into a Xapian database: new, changed, moved and
// removed files, read and parsed by a pool of threads, written by one, and
// committed in batches so that a run stopped at any moment loses at most
// the batch under way.
#ifndef VEK_INDEXER_HH__
#define VEK_INDEXER_HH__

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <xapian.h>

#include "vek-index-stats.hh"
#include "vek-maildir.hh"

namespace Vek::Search {

struct IndexOptions {
	std::string maildir; // the root, absolute
	std::string db;      // the database directory; made when missing
	unsigned jobs{};     // threads that read and parse; 0 for one per core
	size_t batch{};      // messages per commit; 0 for DefaultBatch
	// The language of the stems (is_stem_language); "" for the one that
	// the database holds, DefaultStemLanguage for a new one.
	std::string stem{};
	// A scan of the Maildir made before the run, against the directory
	// stamps scanned_against: taken for the run's own when those are the
	// stamps that the database holds, so that no directory is read twice.
	const MaildirScan* scan{};
	const DirStamps* scanned_against{};
	// Globs of folders to leave out (scan_maildir); what the index holds of
	// them is removed.
	std::vector<std::string> exclude_folders{};
	// Make the index anew (of this schema, from an older one too), its
	// tags kept: they are restored once the run has read every file, by
	// this run or the next if it is stopped.
	bool rebuild{};
	// Compact the database at the end of a run that is not stopped, also
	// when its free room is below the bound of one that compacts itself
	// (IndexStore::wasteful).
	bool compact{};
};

// Messages per commit, for each writer: what a stopped run loses is at most
// a batch a writer, and with up to four writers buffering one each a run
// stays near 300 MB; larger batches write little faster.
inline constexpr size_t DefaultBatch = 2000;

struct IndexProgress {
	size_t done{};  // messages read so far
	size_t total{}; // messages to read in this run
	bool merging{}; // all read; the parts of the run are being merged
	bool compacting{}; // all written; the database is being compacted
};

struct IndexCallbacks {
	// After each message read (and written), on the writing thread.
	std::function<void(const IndexProgress&)> progress;
	// One line's worth on a file that was skipped or had trouble.
	std::function<void(const std::string& path, const std::string& why)> warning;
};

// A run that cannot go on: the database cannot be opened, written or
// committed (locked by another writer, another schema, disk full).
struct IndexError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A change of some of a document's terms, values and record, leaving the
// rest alone: what a renamed file or a change of tags makes of it.
struct TermChange {
	std::vector<std::string> remove; // terms taken off where it has them
	std::vector<std::string> add;    // terms put on (wdf 1) where it has them not
	std::vector<std::pair<Xapian::valueno, std::string>> values; // set; "" removes
	std::optional<std::string> record;                           // the new data

	bool empty() const { return remove.empty() && add.empty() && values.empty() && !record; }
};

// What edit makes of doc, as a change: edit is given a sketch of doc that
// holds its values, its record and the terms that its file and tags give
// it (path, folder, tags), and the change is what differs after it.
TermChange document_change(const Xapian::Document& doc,
                           const std::function<void(Xapian::Document&)>& edit);

// What moving doc's file to file changes (move_document), with its flag
// tags made to follow its name when sync_flags. A rename within a folder
// changes values and the record alone.
TermChange move_change(const Xapian::Document& doc, const MailFile& file, bool sync_flags);

// Applies change to document docid of db, uncommitted. Its other terms keep
// their wdf, and the positions of its words are not rewritten: a changed
// flag or tag costs a fraction of the document written anew.
void update_document_terms(Xapian::WritableDatabase& db, Xapian::docid docid,
                           const TermChange& change);

// Brings the database at options.db up to date with the Maildir. Stops at
// the next message once stop is set, committing what was done, without
// waiting for a reading thread busy with a large message: that thread ends
// by itself, so that a caller that stopped a run ends the process with
// _exit rather than shut the message library down under it. Throws
// IndexError.
IndexStats index_maildir(const IndexOptions& options, const IndexCallbacks& callbacks,
                         const std::atomic<bool>& stop);

} // namespace Vek::Search

#endif /* VEK_INDEXER_HH__ */
