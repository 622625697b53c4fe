// Queries read from a file descriptor, each ended by a terminator byte (a
// line feed, or NUL). Only the query at hand is held in memory, so input of
// any size can be streamed; and the reader says when it is about to wait,
// so that the answers so far can go out first.
#ifndef VEK_QUERY_INPUT_HH__
#define VEK_QUERY_INPUT_HH__

#include <functional>
#include <string>

namespace VekQuery {

// Takes one query; false to stop reading.
using QueryFunc = std::function<bool(const std::string& query)>;
// Called before each wait for input; false to stop reading.
using WaitFunc = std::function<bool()>;

// Calls func for each query of fd, in order, without its terminator and
// with every other byte kept, and before_wait whenever no further complete
// query is buffered and the reader is about to wait for more input. A last
// query without a terminator counts; empty input holds no query. Returns 0
// at the end of the input or when told to stop, or the errno of the read
// error that ended it.
int for_each_query(int fd, char terminator, const QueryFunc& func,
                   const WaitFunc& before_wait);

} // namespace VekQuery

#endif /* VEK_QUERY_INPUT_HH__ */
