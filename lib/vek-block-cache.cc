// The block cache: per thread, one list of free blocks for each size class
// of small blocks; larger blocks and those beyond a list's bound go straight
// to the heap.
#include "vek-block-cache.hh"

#include <array>
#include <cstdint>

using namespace Vek;

namespace {

constexpr size_t ClassBytes = BlockClassBytes;
constexpr size_t LargestCached = LargestCachedBlock;
constexpr size_t Classes = LargestCached / ClassBytes;
// Each list keeps at most this many blocks: as many as the tree of a query
// as people type it holds of one size, while a long query's tree, whose
// blocks could not all be kept, goes back to the heap; and few enough that
// the heap a thread holds unused stays small.
constexpr uint32_t KeptPerClass = 32;

// Set once the thread's cache is gone, for the blocks that its last
// destructors still give back.
thread_local bool cache_gone;

struct FreeBlock {
	FreeBlock* next;
};

struct Cache {
	std::array<FreeBlock*, Classes> free{};
	std::array<uint32_t, Classes> kept{};

	Cache() = default;
	Cache(const Cache&) = delete;
	// A thread that ends hands its blocks back to the heap.
	~Cache()
	{
		cache_gone = true;
		for (auto head : free)
			while (head) {
				FreeBlock* next = head->next;
				::operator delete(head);
				head = next;
			}
	}
};

thread_local Cache cache;

// The class of a block of bytes (at least 1): blocks of class c have
// (c + 1) * ClassBytes bytes, so that any of them serves any request of
// that class.
size_t
class_of(size_t bytes)
{
	return (bytes - 1) / ClassBytes;
}

} // namespace

void*
Vek::take_block(size_t bytes)
{
	if (bytes == 0 || bytes > LargestCached || cache_gone)
		return ::operator new(bytes);
	const size_t c{class_of(bytes)};
	Cache& own{cache};
	if (FreeBlock* block = own.free[c]) {
		own.free[c] = block->next;
		--own.kept[c];
		return block;
	}
	return ::operator new((c + 1) * ClassBytes);
}

void
Vek::give_block(void* ptr, size_t bytes) noexcept
{
	if (!ptr)
		return;
	if (bytes == 0 || bytes > LargestCached || cache_gone) {
		::operator delete(ptr);
		return;
	}
	const size_t c{class_of(bytes)};
	Cache& own{cache};
	if (own.kept[c] == KeptPerClass) {
		::operator delete(ptr);
		return;
	}
	auto* block = static_cast<FreeBlock*>(ptr);
	block->next = own.free[c];
	own.free[c] = block;
	++own.kept[c];
}
