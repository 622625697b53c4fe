// One buffer holds what has been read and not yet handed on: the complete
// queries of the last read and the start of the next one. It grows only
// when a query is longer than what is left of it, so memory follows the
// longest query; and each byte is searched for the terminator once.
#include "vek-query-input.hh"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// A pipe's capacity on Linux, so that one read takes whatever a writer has
// put in at once.
constexpr size_t ReadSize = 64 * 1024;

// The bytes read and not yet handed on: [start, end) of data, searched for
// the terminator up to scanned.
struct Pending {
	std::vector<char> data = std::vector<char>(ReadSize);
	size_t start{0};
	size_t scanned{0};
	size_t end{0};

	// Moves the unfinished query to the front, and makes room for a read.
	void make_room()
	{
		if (start > 0) {
			memmove(data.data(), data.data() + start, end - start);
			scanned -= start;
			end -= start;
			start = 0;
		}
		if (data.size() - end < ReadSize)
			data.resize(end + ReadSize);
	}
};

} // namespace

int
VekQuery::for_each_query(int fd, char terminator, const QueryFunc& func,
                         const WaitFunc& before_wait)
{
	Pending pending;
	std::string query;

	for (;;) {
		while (const auto* stop = static_cast<const char*>(
		               memchr(pending.data.data() + pending.scanned, terminator,
		                      pending.end - pending.scanned))) {
			const auto* begin = pending.data.data() + pending.start;
			query.assign(begin, stop);
			pending.start = pending.scanned =
				static_cast<size_t>(stop - pending.data.data()) + 1;
			if (!func(query))
				return 0;
		}
		pending.scanned = pending.end;

		if (!before_wait())
			return 0;
		pending.make_room();
		const ssize_t got = read(fd, pending.data.data() + pending.end,
		                         pending.data.size() - pending.end);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (got == 0) {
			if (pending.start == pending.end)
				return 0;
			query.assign(pending.data.data() + pending.start,
			             pending.data.data() + pending.end);
			func(query);
			return 0;
		}
		pending.end += static_cast<size_t>(got);
	}
}
