// The summary line of `vek index`, which the index module and the
// launcher's answer for an unchanged Maildir both print.
#ifndef VEK_INDEX_SUMMARY_HH__
#define VEK_INDEX_SUMMARY_HH__

#include "vek-index-stats.hh"

namespace VekTool {

// Writes the summary of a run that took seconds to standard error.
void print_index_summary(const Vek::Search::IndexStats& stats, double seconds);

} // namespace VekTool

#endif /* VEK_INDEX_SUMMARY_HH__ */
