// Small heap blocks kept by each thread for the next tree: a parse makes and
// a tree's teardown frees a few blocks per leaf, and taking them back from a
// list costs far less than a round trip through malloc.
//
// Taking and giving are inline, so that the size class of a block whose size
// the compiler knows (a leaf's data, an operator's two children) is worked
// out when compiling.
#ifndef VEK_BLOCK_CACHE_HH__
#define VEK_BLOCK_CACHE_HH__

#include <cstddef>
#include <cstdint>
#include <new>

namespace Vek {

// Blocks are cached in classes of this many bytes: fine enough that a
// block is seldom much larger than asked, coarse enough for few lists.
inline constexpr size_t BlockClassBytes = 16;
// Only blocks up to this size are kept: leaves' data, the children of an
// operator and the field lists of a processor with a handful of fields.
inline constexpr size_t LargestCachedBlock = 512;

// Under AddressSanitizer every block comes from operator new and goes back
// at once, so that a block used after it was given back is still caught.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool BlocksCached = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool BlocksCached = false;
#else
inline constexpr bool BlocksCached = true;
#endif
#else
inline constexpr bool BlocksCached = true;
#endif

namespace BlockCache {

inline constexpr size_t Classes = LargestCachedBlock / BlockClassBytes;
// Each list keeps at most this many blocks: as many as the tree of a query
// as people type it holds of one size, while a long query's tree, whose
// blocks could not all be kept, goes back to the heap; and few enough that
// the heap a thread holds unused stays small.
inline constexpr uint32_t KeptPerClass = 32;

struct FreeBlock {
	FreeBlock* next;
};

// A thread's lists. Plain data, so that reaching them costs no check; the
// first block kept makes the thread hand them back when it ends (see
// keep_until_thread_ends).
struct Lists {
	FreeBlock* free[Classes];
	uint32_t kept[Classes];
	bool keeping; // the thread's end will empty the lists, and has not come
	bool gone;    // the thread is ending: keep nothing more
};

// Said of the lists, which start as zeros: without it, every use would
// first check whether the thread's copy needs making.
#if defined(__cpp_constinit)
#define VEK_BLOCK_LISTS_CONSTINIT constinit
#elif defined(__clang__)
#define VEK_BLOCK_LISTS_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10 && !defined(__INTEL_COMPILER)
#define VEK_BLOCK_LISTS_CONSTINIT __constinit
#else
#define VEK_BLOCK_LISTS_CONSTINIT
#endif

// Defined once, in the library, so that a program that links it as a
// shared library and inlines these functions uses the same lists.
VEK_BLOCK_LISTS_CONSTINIT extern thread_local Lists lists;

// Arranges that the calling thread's lists are emptied when it ends;
// false when that could not be arranged, and then nothing may be kept.
bool keep_until_thread_ends() noexcept;

// Whether a block of bytes is one the lists keep.
inline bool
cached(size_t bytes)
{
	return BlocksCached && bytes - 1 < LargestCachedBlock; // 0 wraps around
}

// The class of a cached block of bytes: blocks of class c have
// (c + 1) * BlockClassBytes bytes, so that any of them serves any request
// of that class.
inline size_t
class_of(size_t bytes)
{
	return (bytes - 1) / BlockClassBytes;
}

// Keeps ptr, a block of class c, on the calling thread's list.
inline void
keep(Lists& own, size_t c, void* ptr) noexcept
{
	auto* block = static_cast<FreeBlock*>(ptr);
	block->next = own.free[c];
	own.free[c] = block;
	++own.kept[c];
}

// give_block for a block that is not simply kept: the first of a thread,
// one for a full list or a thread that is ending, one too large.
void give_block_slowly(void* ptr, size_t bytes) noexcept;

} // namespace BlockCache

// A block of at least bytes, from the calling thread's cache or else from
// operator new; it may go back through give_block on any thread.
inline void*
take_block(size_t bytes)
{
	using namespace BlockCache;
	if (!cached(bytes))
		return ::operator new(bytes);
	const size_t c{class_of(bytes)};
	Lists& own{lists};
	if (FreeBlock* block = own.free[c]) {
		own.free[c] = block->next;
		--own.kept[c];
		return block;
	}
	return ::operator new((c + 1) * BlockClassBytes);
}

// Gives back a block that take_block made for the same number of bytes:
// the calling thread keeps it for later or frees it. Never allocates.
inline void
give_block(void* ptr, size_t bytes) noexcept
{
	using namespace BlockCache;
	if (ptr && cached(bytes)) {
		const size_t c{class_of(bytes)};
		Lists& own{lists};
		if (own.keeping && own.kept[c] != KeptPerClass) {
			keep(own, c, ptr);
			return;
		}
	}
	give_block_slowly(ptr, bytes);
}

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
