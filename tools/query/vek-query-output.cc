// Once a write has failed, nothing more is written: what follows would be
// lost or out of order anyway.
#include "vek-query-output.hh"

#include <cerrno>
#include <unistd.h>

using namespace VekQuery;

namespace {

// A pipe's capacity on Linux: one write can fill it, so that a reader at the
// other end wakes once per buffer, not once per line.
constexpr size_t BufferSize = 64 * 1024;

} // namespace

FdOutput::FdOutput(int fd) : fd_{fd}, buffer_(BufferSize)
{
	setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutput::~FdOutput()
{
	flush();
}

bool
FdOutput::write_all(const char* data, size_t size)
{
	while (size > 0 && !error_) {
		const ssize_t written = write(fd_, data, size);
		if (written < 0) {
			if (errno != EINTR)
				error_ = errno;
			continue;
		}
		data += written;
		size -= static_cast<size_t>(written);
	}
	return !error_;
}

bool
FdOutput::flush()
{
	const bool written{write_all(pbase(), static_cast<size_t>(pptr() - pbase()))};
	setp(buffer_.data(), buffer_.data() + buffer_.size());
	return written;
}

FdOutput::int_type
FdOutput::overflow(int_type c)
{
	if (!flush())
		return traits_type::eof();
	if (!traits_type::eq_int_type(c, traits_type::eof()))
		sputc(traits_type::to_char_type(c));
	return traits_type::not_eof(c);
}

int
FdOutput::sync()
{
	return flush() ? 0 : -1;
}
