// The block cache: blocks of every size served whole, reused, and handed
// back to the heap by the thread that ends (the sanitized suite checks the
// bytes and the leaks).
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-block-cache.hh"
#include "vek-tree.hh"

using namespace Vek;

struct SizePair {
	const char* name;
	size_t first;  // the block given back
	size_t second; // the block asked for next
};

// Sizes around the edges of the cache's classes and of its largest block.
static const SizePair size_pairs[] = {
	{"one-then-sixteen", 1, 16},
	{"seventeen-then-thirty-two", 17, 32},
	{"same", 120, 120},
	{"smaller-then-larger-in-class", 97, 112},
	{"largest-cached", 512, 512},
	{"beyond-the-cache", 513, 513},
	{"large", 4096, 4000},
};

// A block that comes back for a later request of its class holds the
// whole request: every byte of both is written.
static void
test_reuse_holds_request(gconstpointer data)
{
	const auto& pair = *static_cast<const SizePair*>(data);
	void* first = take_block(pair.first);
	std::memset(first, 'a', pair.first);
	give_block(first, pair.first);

	void* second = take_block(pair.second);
	std::memset(second, 'b', pair.second);
	const auto class_of = [](size_t bytes) { return (bytes - 1) / BlockClassBytes; };
	if (BlocksCached && pair.second <= LargestCachedBlock &&
	    class_of(pair.first) == class_of(pair.second))
		g_assert_true(second == first); // the cached block came back
	give_block(second, pair.second);
}

static Tree
and_of_values(size_t count)
{
	Tree tree{Node{Node::Type::OpAnd}};
	for (size_t i = 0; i != count; ++i)
		tree.add_child(Tree{Node{Node::Type::Value,
		                         std::make_unique<Value>("f", "x", 0, "v", false)}});
	return tree;
}

// Trees made on one thread and destroyed on another, and threads that end
// holding cached blocks: nothing leaks, nothing is freed twice.
static void
test_threads()
{
	static constexpr size_t Threads = 4, Leaves = 100;
	std::vector<Tree> made;
	std::vector<std::thread> threads;
	for (size_t i = 0; i != Threads; ++i)
		made.push_back(and_of_values(Leaves));
	for (auto& tree : made)
		threads.emplace_back([moved = std::move(tree)]() mutable {
			Tree again{and_of_values(Leaves)};
			Tree dropped{std::move(moved)};
		});
	for (auto& thread : threads)
		thread.join();
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);

	add_rows("/block-cache/reuse", size_pairs, test_reuse_holds_request);
	g_test_add_func("/block-cache/threads", test_threads);

	return g_test_run();
}
