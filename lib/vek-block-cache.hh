// Small heap blocks kept by each thread for the next tree: a parse makes and
// a tree's teardown frees a few blocks per leaf, and taking them back from a
// list costs far less than a round trip through malloc.
#ifndef VEK_BLOCK_CACHE_HH__
#define VEK_BLOCK_CACHE_HH__

#include <cstddef>
#include <new>

namespace Vek {

// Blocks are cached in classes of this many bytes: fine enough that a
// block is seldom much larger than asked, coarse enough for few lists.
inline constexpr size_t BlockClassBytes = 16;
// Only blocks up to this size are kept: leaves' data, the children of an
// operator and the field lists of a processor with a handful of fields.
inline constexpr size_t LargestCachedBlock = 512;

// A block of at least bytes, from the calling thread's cache or else from
// operator new; it may go back through give_block on any thread.
void* take_block(size_t bytes);

// Gives back a block that take_block made for the same number of bytes:
// the calling thread keeps it for later or frees it. Never allocates.
void give_block(void* ptr, size_t bytes) noexcept;

// An allocator for containers of tree parts, served by the block cache.
template <typename T> struct BlockAllocator {
	using value_type = T;

	BlockAllocator() = default;
	template <typename U> BlockAllocator(const BlockAllocator<U>&) noexcept {}

	T* allocate(size_t n)
	{
		if (n > max_size())
			throw std::bad_array_new_length{};
		return static_cast<T*>(take_block(n * sizeof(T)));
	}
	void deallocate(T* ptr, size_t n) noexcept { give_block(ptr, n * sizeof(T)); }
	static constexpr size_t max_size() noexcept { return size_t(-1) / sizeof(T); }

	template <typename U> bool operator==(const BlockAllocator<U>&) const { return true; }
	template <typename U> bool operator!=(const BlockAllocator<U>&) const { return false; }
};

} // namespace Vek

#endif /* VEK_BLOCK_CACHE_HH__ */
