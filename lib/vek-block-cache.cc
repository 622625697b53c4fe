// The block cache's pieces out of line: the lists, and handing a thread's
// blocks back to the heap when the thread ends.
#include "vek-block-cache.hh"

using namespace Vek::BlockCache;

thread_local Lists Vek::BlockCache::lists{};

namespace {

// Its destructor runs when the thread ends, after the thread's own
// objects that were made after it.
struct HandBackAtEnd {
	~HandBackAtEnd()
	{
		Lists& own{lists};
		own.gone = true; // blocks given back from now on are freed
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
	lists.handed_back_at_end = true;
	return true;
}
