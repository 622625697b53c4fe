// The database directory of the index: a Xapian stub (XAPIANDB) that lists
// the main database and, while a large run writes, the parts that its
// writing threads fill beside it; and a lock that keeps a second writer
// out. Readers open the directory and see main and parts as one database.
#ifndef VEK_INDEX_STORE_HH__
#define VEK_INDEX_STORE_HH__

#include <string>
#include <vector>

#include <xapian.h>

namespace Vek::Search {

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

	// Merges main and the parts (all committed) into a new compact main,
	// which replaces them in one step: a run stopped during the merge
	// leaves the old ones listed, and the next run merges again.
	void merge();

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

	std::string dir_;
	int dir_fd_{-1};
	int lock_fd_{-1};
	unsigned generation_{};
	std::vector<std::string> names_; // listed in the stub: main, then parts
	Xapian::WritableDatabase main_;
};

} // namespace Vek::Search

#endif /* VEK_INDEX_STORE_HH__ */
