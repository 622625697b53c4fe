// vek-query's standard output: a buffer over a file descriptor that keeps
// the error of the first write that failed, so that the run can stop there
// and say why.
#ifndef VEK_QUERY_OUTPUT_HH__
#define VEK_QUERY_OUTPUT_HH__

#include <streambuf>
#include <vector>

namespace VekQuery {

class FdOutput final : public std::streambuf {
public:
	explicit FdOutput(int fd);
	FdOutput(const FdOutput&) = delete;
	FdOutput& operator=(const FdOutput&) = delete;
	~FdOutput() override;

	// Writes out what is buffered; false once any write has failed.
	bool flush();

	// The errno of the first write that failed, or 0.
	int error() const { return error_; }

protected:
	int_type overflow(int_type c) override;
	int sync() override;

private:
	// Writes [data, data + size) in full; false when a write fails.
	bool write_all(const char* data, size_t size);

	int fd_;
	int error_{0};
	std::vector<char> buffer_;
};

} // namespace VekQuery

#endif /* VEK_QUERY_OUTPUT_HH__ */
