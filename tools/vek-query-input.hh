// Queries read from a stream, each ended by a terminator byte (a line feed,
// or NUL). Only the query at hand is held in memory, so input of any size
// can be streamed.
#ifndef VEK_QUERY_INPUT_HH__
#define VEK_QUERY_INPUT_HH__

#include <cstdio>
#include <functional>
#include <string>

namespace VekQuery {

using QueryFunc = std::function<void(const std::string& query)>;

// Calls func for each query of stream, in order, without its terminator and
// with every other byte kept. A last query without a terminator counts;
// empty input holds no query. Returns 0 at the end of the input, or the
// errno of the read error that ended it.
int for_each_query(FILE* stream, char terminator, const QueryFunc& func);

} // namespace VekQuery

#endif /* VEK_QUERY_INPUT_HH__ */
