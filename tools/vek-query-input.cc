// Reading queries with getdelim: it grows one buffer to the longest query
// and reuses it, which keeps memory bounded by that query.
#include "vek-query-input.hh"

#include <cerrno>
#include <cstdlib>
#include <sys/types.h>

namespace {

// The buffer that getdelim allocates and grows.
struct LineBuffer {
	~LineBuffer() { free(data); }

	char* data{nullptr};
	size_t capacity{0};
};

} // namespace

int
VekQuery::for_each_query(FILE* stream, char terminator, const QueryFunc& func)
{
	LineBuffer line;
	std::string query;

	for (;;) {
		errno = 0;
		const ssize_t len = getdelim(&line.data, &line.capacity, terminator,
		                             stream);
		if (len < 0)
			// getdelim may fail without setting the error flag (when it
			// runs out of memory), so anything short of the end is an error.
			return feof(stream) ? 0 : (errno ? errno : EIO);

		size_t end = static_cast<size_t>(len);
		if (end > 0 && line.data[end - 1] == terminator)
			--end;
		query.assign(line.data, end);
		func(query);
	}
}
