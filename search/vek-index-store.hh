// The database directory of the index: a Xapian stub (XAPIANDB) that lists
// the main database and, while a large run writes, the parts that its
// writing threads fill beside it; and a lock that keeps a second writer
// out. Readers open the directory and see main and parts as one database.
#ifndef VEK_INDEX_STORE_HH__
#define VEK_INDEX_STORE_HH__

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <xapian.h>

namespace Vek::Search {

// A run compacts main once its free room passes a fifth of what it
// holds: deleting or changing 1% of the messages nearly doubles it, since
// Xapian writes each changed block anew beside the old one, and the
// compaction costs about as much as the merge of a run from empty.
inline constexpr double MaxGrowth = 1.2;
// ... and only once one of this many of its documents has been removed
// or replaced since the last merge. New mail alone grows a compacted main
// past MaxGrowth within a run or two (it splits the full blocks that a
// merge leaves), and a compaction then would give that room back only for
// the next mail to take it again, a compaction every hundred messages.
// The room worth giving back is what removed and replaced documents leave.
// Half of the 1% after which the index must stay within MaxGrowth: a run
// that removes 1% compacts at once, and removals a few at a time bring
// one compaction per 0.5% of the index, a cost that grows with the index
// spread over as many removals.
inline constexpr uint64_t ReplacedOneIn = 200;
// Below this much free room a database is mostly the first blocks of its
// tables, and a rewrite would free next to nothing.
inline constexpr uint64_t MinWaste = 1024 * 1024;

// Adds count to the documents removed or replaced in main since its last
// merge, among db's uncommitted changes: committed with the changes that
// it counts, so that a run killed at any moment neither loses nor counts
// twice what it did. Changes in place (flags, folders, tags) are not
// counted: they rewrite few blocks.
void count_replaced(Xapian::WritableDatabase& db, uint64_t count);

class IndexStore {
public:
	// Makes dir (for its owner alone) when missing, or takes it when it is
	// the user's own (database_dir_problem), takes the lock, and merges the
	// parts that a stopped run left; a new index is bound to maildir before
	// readers see it, and one that changed since a complete run vouched for
	// it is checked whole (a damaged one throws). Inside dir only what vek
	// makes is opened, removed or replaced, and never through a link.
	// Throws IndexError. Every change to the index (through main, add_parts
	// and merge) removes its state file first, so that the state never
	// vouches for an index that changed since.
	IndexStore(const std::string& dir, const std::string& maildir);
	~IndexStore();
	IndexStore(const IndexStore&) = delete;
	IndexStore& operator=(const IndexStore&) = delete;

	// The main database, to read.
	const Xapian::Database& held() const { return main_; }
	// The main database, to change: the state that vouches for the index
	// as it is goes first.
	Xapian::WritableDatabase& main();

	// Makes count new empty parts and lists them after main, so that
	// readers see what each commits; their paths.
	std::vector<std::string> add_parts(size_t count);

	// The steps of a merge, at which a test may stop it.
	enum class MergeStep {
		Compacting, // a table of the new main written, the next begun
		Written,    // the new main whole, not listed yet
		Listed,     // listed alone, the old databases all still there
		Removed,    // one of the old databases removed
	};

	// Merges main and the parts (all committed) into a new compact main,
	// which replaces them in one step: a run stopped during the merge
	// leaves the old ones listed, and the next run merges again. Main
	// alone is compacted so, its document ids kept. Readers that have the
	// old databases open read on in them; watch, when given, is told of
	// each step.
	void merge(const std::function<void(MergeStep)>& watch = {});

	// Whether main, listed alone, holds so much free room that a merge
	// should give it back: more than MaxGrowth times (and MinWaste more
	// than) what the last merge left, for what it holds now, with one in
	// ReplacedOneIn of its documents removed or replaced since that merge
	// (count_replaced). Deleted and changed documents leave blocks
	// that Xapian reuses but never frees.
	bool wasteful() const;

	// Whether the file system has room for a merge's new main beside the
	// databases that it replaces, which it is no larger than.
	bool room_to_merge() const;

	// Replaces main and the parts with a new empty main that holds
	// metadata, in one step: a run stopped before it leaves the old index,
	// one stopped after it the new one.
	void start_anew(const std::vector<std::pair<std::string, std::string>>& metadata);

private:
	void take_lock();
	bool state_vouches() const;
	void check_main() const;
	Xapian::WritableDatabase open_writable(const std::string& name, int flags);
	void remove_database(const std::string& name);
	void void_state();
	void write_stub(const std::vector<std::string>& names);
	void remove_unlisted();
	uint64_t bytes_of(const std::string& name) const;

	std::string dir_;
	int dir_fd_{-1};
	int lock_fd_{-1};
	unsigned generation_{};
	std::vector<std::string> names_; // listed in the stub: main, then parts
	Xapian::WritableDatabase main_;
};

} // namespace Vek::Search

#endif /* VEK_INDEX_STORE_HH__ */
