// A vector whose first elements live inside it, for the parser's stacks of
// open groups and chains: a query as people type it needs no heap for them,
// so that its parse allocates for its tree alone. Its vector's first
// allocation is served from room inside it, every later one by the heap;
// test-vek-inline-stack holds it to a plain std::vector.
#ifndef VEK_INLINE_STACK_HH__
#define VEK_INLINE_STACK_HH__

#include <cstddef>
#include <memory>
#include <vector>

namespace Vek {

// Stacks this deep cover the queries people type, so that only long queries
// take them to the heap.
inline constexpr size_t TypicalDepth = 16;

// Room for a stack's first TypicalDepth elements.
template <typename T> struct InlineRoom {
	alignas(T) unsigned char bytes[TypicalDepth * sizeof(T)];
	bool taken{false};
};

// Serves a vector's first allocation, when it fits, from its InlineRoom and
// every later one from the heap.
template <typename T> struct RoomAllocator {
	using value_type = T;

	explicit RoomAllocator(InlineRoom<T>& r) : room{&r} {}

	T* allocate(size_t n)
	{
		if (!room->taken && n <= TypicalDepth) {
			room->taken = true;
			return reinterpret_cast<T*>(room->bytes);
		}
		return std::allocator<T>{}.allocate(n);
	}

	void deallocate(T* ptr, size_t n)
	{
		if (ptr == reinterpret_cast<T*>(room->bytes))
			room->taken = false;
		else
			std::allocator<T>{}.deallocate(ptr, n);
	}

	bool operator==(const RoomAllocator& rhs) const { return room == rhs.room; }
	bool operator!=(const RoomAllocator& rhs) const { return room != rhs.room; }

	InlineRoom<T>* room;
};

// A vector that starts in its own room.
template <typename T> struct InlineStack {
	using Vector = std::vector<T, RoomAllocator<T>>;

	InlineStack() : items{RoomAllocator<T>{room}} { items.reserve(TypicalDepth); }
	InlineStack(const InlineStack&) = delete;

	InlineRoom<T> room; // before items, which uses it until it is gone
	Vector items;
};

} // namespace Vek

#endif /* VEK_INLINE_STACK_HH__ */
