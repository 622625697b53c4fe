// The block cache's pieces out of line: the lists, and handing a thread's
// blocks back to the heap when the thread ends.
#include "vek-block-cache.hh"

using namespace Vek::BlockCache;

VEK_BLOCK_LISTS_CONSTINIT thread_local Lists Vek::BlockCache::lists{};

namespace {

// Its destructor runs when the thread ends, after the thread's own
// objects that were made after it.
struct HandBackAtEnd {
	~HandBackAtEnd()
	{
		Lists& own{lists};
		own.gone = true; // blocks given back from now on are freed
		own.keeping = false;
		for (auto& head : own.free)
			while (head) {
				FreeBlock* next = head->next;
				::operator delete(head);
				head = next;
			}
	}
};

} // namespace

bool
Vek::BlockCache::keep_until_thread_ends() noexcept
{
	try {
		// Registering the destructor may allocate, which may fail.
		thread_local HandBackAtEnd hand_back;
		(void)hand_back;
	} catch (...) {
		return false;
	}
	lists.keeping = true;
	return true;
}

void
Vek::BlockCache::give_block_slowly(void* ptr, size_t bytes) noexcept
{
	if (!ptr)
		return;
	if (cached(bytes)) {
		const size_t c{class_of(bytes)};
		Lists& own{lists};
		if (own.kept[c] != KeptPerClass && !own.gone &&
		    (own.keeping || keep_until_thread_ends())) {
			keep(own, c, ptr);
			return;
		}
	}
	::operator delete(ptr);
}
