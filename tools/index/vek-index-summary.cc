// One format for the summary, wherever the answer comes from.
#include "vek-index-summary.hh"

#include <cstdio>

// Turns a run's counts and duration into one line on standard error, giving a rate of 0 rather
// than dividing when seconds is not positive.
void
VekTool::print_index_summary(const Vek::Search::IndexStats& stats, double seconds)
{
	// Moved and unchanged files stay out of the rate: 90 added, 10 skipped and 5000 unchanged in 4
	// s give 25 messages/s.
	const size_t read = stats.added + stats.updated + stats.skipped;
	std::fprintf(stderr,
	             "vek index: %zu messages in %zu folder%s: %zu added, %zu updated, %zu moved, "
	             "%zu removed, %zu unchanged, %zu skipped, %zu with warnings; %.2f s, "
	             "%.0f messages/s%s\n",
	             stats.files, stats.folders, stats.folders == 1 ? "" : "s", stats.added, stats.updated, stats.moved,
	             stats.removed, stats.unchanged, stats.skipped, stats.troubled, seconds,
	             seconds > 0 ? read / seconds : 0.0, stats.interrupted ? "; stopped" : "");
}
