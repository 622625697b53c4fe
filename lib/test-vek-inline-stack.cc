// The parser's stacks: an InlineStack holds what a std::vector would, in
// its own room while that suffices and on the heap beyond it.
#include <string>
#include <vector>

#include <glib.h>

#include "test-support.hh"
#include "vek-inline-stack.hh"

using namespace Vek;

struct StackRow {
	const char* name;
	size_t pushes;
	size_t pops; // after all the pushes
};

static const StackRow stack_rows[] = {
	{"empty", 0, 0},
	{"one", 1, 0},
	{"room-full", TypicalDepth, 0},
	{"beyond-room", TypicalDepth + 1, 0},
	{"far-beyond-room", 5 * TypicalDepth, 0},
	{"grown-then-emptied", 3 * TypicalDepth, 3 * TypicalDepth},
	{"grown-then-shrunk", 2 * TypicalDepth, 2 * TypicalDepth - 1},
};

static bool
in_room(const InlineStack<std::string>& stack)
{
	const auto* first = reinterpret_cast<const unsigned char*>(stack.items.data());
	return first == stack.room.bytes;
}

// Strings too long to be kept inside a std::string, so that a lost or
// doubled element shows as a leak or a double free under the sanitizers.
static std::string
element(size_t i)
{
	return "an element long enough for the heap, number " + std::to_string(i);
}

static void
test_stack(gconstpointer data)
{
	const auto& row = *static_cast<const StackRow*>(data);
	InlineStack<std::string> stack;
	std::vector<std::string> plain;
	g_assert_true(in_room(stack)); // reserved in the room from the start

	for (size_t i = 0; i != row.pushes; ++i) {
		stack.items.emplace_back(element(i));
		plain.emplace_back(element(i));
		g_assert_true(in_room(stack) == (stack.items.size() <= TypicalDepth));
	}
	for (size_t i = 0; i != row.pops; ++i) {
		stack.items.pop_back();
		plain.pop_back();
	}
	g_assert_true(std::vector<std::string>(stack.items.begin(), stack.items.end()) == plain);
	// Once the elements moved to the heap, the room is free for a later
	// allocation of the vector.
	g_assert_true(stack.room.taken == in_room(stack));
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	add_rows("/inline-stack/as-vector", stack_rows, test_stack);
	return g_test_run();
}
