// The cost of a pattern, read from its text the way the standard library's
// compiler (libstdc++'s) will read it, and matching that the pattern's cost
// bounds.
//
// The compiler recurses once per element of a sequence and a few frames
// more per group, copies a repeated element once per count, and spends most
// of its time on bracket expressions and class escapes (each builds a table
// of all 256 bytes through the locale). The figures below were measured on
// GCC 12's libstdc++: the work in a release build, the stack frames in a
// build without optimisation, whose frames are the largest.
#include "vek-regex-bound.hh"

#include <algorithm>
#include <limits>
#include <vector>

#include <glib.h>

using namespace Vek;

namespace {

// The bounds of one pattern.

// Matching walks the states for every character of a term, and recurses
// through chains of optional groups (up to 76 bytes a state, unoptimised):
// this many keep matching a term of MaxRegexTermLength bytes within about
// 5 ms and 85 KB of stack. (The standard library stops at 100,000 states,
// but only once it has built them.) No term is long enough to need more.
constexpr size_t MaxRegexStates = 1024;
// The most that one pattern may cost: what the longest pattern's own bytes
// allow (about 20 ms).
constexpr size_t MaxRegexWork = MaxRegexLength * RegexBudget::WorkPerByte;
// So that a pattern compiles on a small thread's stack; the parser itself
// needs 16 KB.
constexpr size_t MaxRegexStack = 64 * 1024;
// A count above this cannot be compiled within MaxRegexStates, and a count
// of 19 digits overflows the compiler's arithmetic.
constexpr size_t MaxRegexCount = MaxRegexStates;
// No pattern within MaxRegexLength has more groups than this, so a larger
// back-reference number names none; one of 20 digits overflows the
// compiler's arithmetic.
constexpr size_t MaxBackrefNumber = MaxRegexLength;

// The compiler's stack: what it needs before the first element, each element
// of a sequence (the compiler recurses for the rest of the sequence), and
// each group beyond the element that it is (the frames for its alternatives).
constexpr size_t BaseStack = 8 * 1024;
constexpr size_t ElementStack = 144;
constexpr size_t GroupStack = 384;

// Compile time, in nanoseconds: a little above the most measured for each.
constexpr size_t PlainWork = 200;     // a character, '.', an assertion (0.1 µs)
constexpr size_t ClassWork = 60'000;  // a bracket expression or \d \s \w ... (28-60 µs)
constexpr size_t ClassByteWork = 300; // each byte inside the brackets (0.15 µs)
constexpr size_t GroupWork = 500;     // a group, an alternative (0.1-0.3 µs)
constexpr size_t StateCopyWork = 300; // each state a repetition copies (0.25 µs)

constexpr size_t Saturated = std::numeric_limits<size_t>::max() / 4;

size_t
add(size_t a, size_t b)
{
	return std::min(a + std::min(b, Saturated), Saturated);
}

size_t
times(size_t a, size_t b)
{
	if (a != 0 && b > Saturated / a)
		return Saturated;
	return a * b;
}

// What the compiler builds for one element, or for a sequence of them.
struct Part {
	size_t states{0};
	size_t work{0};

	void add_part(const Part& part)
	{
		states = add(states, part.states);
		work = add(work, part.work);
	}
};

// A group being read: the outermost level is the pattern itself.
struct Level {
	Part done;           // its elements so far, last included
	Part last;           // the last element, which a repetition copies
	bool has_last{false};
	size_t elements{0};  // in the current alternative
};

class CostReader {
public:
	explicit CostReader(std::string_view pattern) : p_{pattern} { levels_.emplace_back(); }

	RegexCost read();

private:
	void element(const Part& part);
	void open_group();
	void close_group();
	void alternative();
	void repeat(size_t copies, size_t extra_states);
	size_t count();
	void escape();
	void bracket();
	void interval();

	std::string_view p_;
	size_t i_{0};
	std::vector<Level> levels_;
	size_t open_elements_{0}; // of every level's current alternative
	size_t stack_{BaseStack};
	bool unsafe_{false};
	bool backref_{false};
	bool after_repeat_{false};
	size_t repeats_{0};
	size_t alternatives_{0};
};

// An element of the current sequence; the compiler is one frame deeper.
void
CostReader::element(const Part& part)
{
	auto& level = levels_.back();
	++level.elements;
	++open_elements_;
	stack_ = std::max(stack_, BaseStack + open_elements_ * ElementStack +
	                              (levels_.size() - 1) * GroupStack);
	level.done.add_part(part);
	level.last = part;
	level.has_last = true;
}

void
CostReader::open_group()
{
	// "(?:", "(?=" and "(?!" read as one.
	if (i_ < p_.size() && p_[i_] == '?')
		i_ = std::min(i_ + 2, p_.size());
	element(Part{}); // the group's own frame, before its inside
	levels_.emplace_back();
	stack_ = std::max(stack_, BaseStack + open_elements_ * ElementStack +
	                              (levels_.size() - 1) * GroupStack);
}

void
CostReader::close_group()
{
	if (levels_.size() == 1) { // the compiler stops there
		element(Part{1, PlainWork});
		return;
	}
	Part group{levels_.back().done};
	open_elements_ -= levels_.back().elements;
	levels_.pop_back();
	group.add_part(Part{2, GroupWork});
	// The group's element was counted when it opened, with nothing in it.
	auto& level = levels_.back();
	level.done.add_part(group);
	level.last = group;
}

void
CostReader::alternative()
{
	auto& level = levels_.back();
	open_elements_ -= level.elements; // the compiler loops over alternatives
	level.elements = 0;
	level.has_last = false;
	level.done.add_part(Part{2, GroupWork});
	++alternatives_;
}

// The last element repeated: copies more of its states, and extra_states of
// the repetition's own.
void
CostReader::repeat(size_t copies, size_t extra_states)
{
	++repeats_;
	auto& level = levels_.back();
	if (!level.has_last)
		return; // the compiler refuses it
	const size_t copied = times(level.last.states, copies);
	const Part more{add(copied, extra_states), add(times(copied, StateCopyWork), PlainWork)};
	level.done.add_part(more);
	level.last.add_part(more);
}

// Digits at the reading position as a number, saturated above MaxRegexCount.
size_t
CostReader::count()
{
	size_t n{0};
	while (i_ < p_.size() && g_ascii_isdigit(p_[i_])) {
		n = std::min<size_t>(n * 10 + (p_[i_] - '0'), MaxRegexCount + 1);
		++i_;
	}
	return n;
}

void
CostReader::escape()
{
	if (i_ == p_.size()) { // the compiler refuses a trailing backslash
		element(Part{1, PlainWork});
		return;
	}
	const char c = p_[i_];
	if (c >= '1' && c <= '9') {
		backref_ = true;
		if (count() > MaxBackrefNumber)
			unsafe_ = true;
		element(Part{1, PlainWork});
		return;
	}
	++i_;
	switch (c) {
	case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
		element(Part{1, ClassWork});
		break;
	default:
		element(Part{1, PlainWork});
		break;
	}
}

// A bracket expression: ']' always ends it (ECMAScript), except inside an
// escape or a "[:class:]", "[=equivalence=]" or "[.collating.]" name.
void
CostReader::bracket()
{
	const size_t start = i_;
	while (i_ < p_.size() && p_[i_] != ']') {
		const char c = p_[i_];
		if (c == '\\') {
			i_ = std::min(i_ + 2, p_.size());
		} else if (c == '[' && i_ + 1 < p_.size() &&
		           (p_[i_ + 1] == ':' || p_[i_ + 1] == '=' || p_[i_ + 1] == '.')) {
			const char end[] = {p_[i_ + 1], ']'};
			const auto close = p_.find(std::string_view{end, 2}, i_ + 2);
			i_ = close == std::string_view::npos ? p_.size() : close + 2;
		} else
			++i_;
	}
	const size_t bytes = i_ - start;
	i_ = std::min(i_ + 1, p_.size());
	element(Part{1, add(ClassWork, times(bytes, ClassByteWork))});
}

// "{m}", "{m,}" or "{m,n}" after '{': the compiler copies the element once
// per count, and once more for an open end.
void
CostReader::interval()
{
	const size_t low = count();
	size_t copies = low;
	if (i_ < p_.size() && p_[i_] == ',') {
		++i_;
		const bool open_end = !(i_ < p_.size() && g_ascii_isdigit(p_[i_]));
		copies = open_end ? low + 1 : std::max(low, count());
	}
	if (i_ < p_.size() && p_[i_] == '}')
		++i_;
	if (copies > MaxRegexCount)
		unsafe_ = true;
	repeat(std::min(copies, MaxRegexCount), 2);
}

RegexCost
CostReader::read()
{
	while (i_ < p_.size()) {
		const char c = p_[i_++];
		const bool lazy_mark = after_repeat_ && c == '?';
		after_repeat_ = false;
		switch (c) {
		case '\\': escape(); break;
		case '[': bracket(); break;
		case '(': open_group(); break;
		case ')': close_group(); break;
		case '|': alternative(); break;
		case '*': repeat(0, 2); after_repeat_ = true; break;
		case '+': repeat(1, 2); after_repeat_ = true; break;
		case '?':
			if (lazy_mark)
				break; // "*?": the repetition before it, made lazy
			repeat(0, 2);
			after_repeat_ = true;
			break;
		case '{': interval(); after_repeat_ = true; break;
		default: element(Part{1, PlainWork}); break;
		}
	}

	Part total;
	for (const auto& level : levels_)
		total.add_part(level.done);
	// Only the backtracking matcher takes back-references: more than one
	// repetition, or a repetition and a choice, can make it take
	// exponential time.
	const bool ambiguous = repeats_ > 1 || (repeats_ == 1 && alternatives_ > 0);
	return RegexCost{total.states, total.work, stack_, unsafe_ || (backref_ && ambiguous)};
}

} // namespace

RegexCost
Vek::regex_cost(std::string_view pattern)
{
	return CostReader{pattern}.read();
}

RegexBudget::RegexBudget(size_t query_length) : left_{times(query_length, WorkPerByte)}
{
}

bool
RegexBudget::admit(std::string_view pattern)
{
	if (pattern.size() > MaxRegexLength)
		return false;
	const auto cost{regex_cost(pattern)};
	if (cost.unsafe || cost.states > MaxRegexStates || cost.stack > MaxRegexStack ||
	    cost.work > MaxRegexWork || cost.work > left_)
		return false;
	left_ -= cost.work;
	return true;
}

bool
Vek::regex_search_term(const std::regex& rx, std::string_view term)
{
	if (term.size() > MaxRegexTermLength)
		return false;
#ifdef __GLIBCXX__
	// The "alternate" policy picks libstdc++'s breadth-first executor
	// whenever the automaton has no back-reference; std::regex_search
	// would always backtrack, which takes exponential time on (a*)*b and
	// a stack frame per character.
	std::match_results<std::string_view::const_iterator> match;
	return std::__detail::__regex_algo_impl(
		term.begin(), term.end(), match, rx, std::regex_constants::match_default,
		std::__detail::_RegexExecutorPolicy::_S_alternate, false);
#else
	return std::regex_search(term.begin(), term.end(), rx);
#endif
}
