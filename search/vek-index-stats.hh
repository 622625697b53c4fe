// What a run of `vek index` did, in the counts that its summary line
// gives; apart from the indexer, so that a program may print a summary
// without linking it.
#ifndef VEK_INDEX_STATS_HH__
#define VEK_INDEX_STATS_HH__

#include <cstddef>

namespace Vek::Search {

struct IndexStats {
	size_t folders{};
	size_t files{};     // message files in the Maildir
	size_t added{};     // new files, read and indexed
	size_t updated{};   // changed files, read again
	size_t moved{};     // renamed or moved, same contents: not read again
	size_t removed{};   // gone from the Maildir
	size_t unchanged{}; // neither read nor written
	size_t skipped{};   // no message: not indexed (a warning each)
	size_t troubled{};  // indexed, with a warning
	bool interrupted{}; // stopped before the end; what was done is committed
};

} // namespace Vek::Search

#endif /* VEK_INDEX_STATS_HH__ */
