// vek find --threads: the threads that hold the matches of a search, one
// line (or JSON object) each, newest activity first.
#ifndef VEK_FIND_THREADS_HH__
#define VEK_FIND_THREADS_HH__

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "vek-cli-charset.hh"
#include "vek-cli-report.hh"
#include "vek-find-output.hh"
#include "vek-find-search.hh"

namespace VekFind {

// A thread as --threads writes it.
struct ThreadSummary {
	std::string id;
	time_t newest{};                       // the date of its newest message
	std::vector<std::string> participants; // senders, each once, the matches' first
	std::string subject;                   // of its oldest message
	size_t matched{};                      // its messages that match
	size_t total{};                        // its messages
};

struct FoundThreads {
	size_t count{};                    // threads that hold a match
	std::vector<ThreadSummary> window; // those of request's window
};

// The threads that hold a match of request's query, newest activity first
// (oldest with request.reverse), request.offset and request.limit counted
// in threads; with request.count, only their number. Throws what
// run_guarded reports.
FoundThreads find_threads(const VekCli::Reporter& report, const SearchRequest& request);

// Writes threads to out, one a line: plain (aligned in columns on a
// terminal, in charset) or JSON. false when writing fails.
bool write_threads(FILE* out, Format format, const VekCli::Charset& charset,
                   const std::vector<ThreadSummary>& threads);

} // namespace VekFind

#endif /* VEK_FIND_THREADS_HH__ */
