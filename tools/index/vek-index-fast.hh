// The launcher's own answer to `vek index` over a Maildir that has not
// changed since the last complete run: the summary and status that the
// index module would give, without loading it or the libraries it needs.
#ifndef VEK_INDEX_FAST_HH__
#define VEK_INDEX_FAST_HH__

namespace VekTool {

// What index_if_unchanged returns when the index module must run.
inline constexpr int NotAnswered = -1;

// The exit status of `vek index` (argv[0] is "index") when it is sure
// that nothing changed; else NotAnswered, and nothing was written. A scan
// that found changes is left in handoff (an IndexHandoff) for the module.
int index_if_unchanged(int argc, char* argv[], const void*& handoff);

} // namespace VekTool

#endif /* VEK_INDEX_FAST_HH__ */
