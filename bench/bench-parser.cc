// Speed of the query front end: the check queries of test-parser (beside
// Xapian's QueryParser on the same queries, when it is built in), the
// tokenizer, flattening, and the large inputs that show whether time per
// byte stays flat as a query grows.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#ifdef VEK_BENCH_XAPIAN
#include <xapian.h>
#endif

#include "test-parser-queries.hh"
#include "vek-parser.hh"
#include "vek-proc-iface.hh"
#include "vek-regex-bound.hh"
#include "vek-tokenizer.hh"
#include "vek-utils.hh"

using namespace Vek;

/* heap accounting */

// Allocations through operator new are counted while a large input is
// parsed, so that it can report the most heap its parse held at once; the
// short benchmarks do not pay for the counting.
// Signed: a block made before the counting began may be freed during it.
static bool heap_counting;
static long long heap_live, heap_peak;

void*
operator new(size_t size)
{
	void* ptr = std::malloc(size);
	if (!ptr)
		throw std::bad_alloc{};
	if (!heap_counting)
		return ptr;
	heap_live += static_cast<long long>(malloc_usable_size(ptr));
	heap_peak = std::max(heap_peak, heap_live);
	return ptr;
}

void
operator delete(void* ptr) noexcept
{
	if (ptr && heap_counting)
		heap_live -= static_cast<long long>(malloc_usable_size(ptr));
	std::free(ptr);
}

void
operator delete(void* ptr, size_t) noexcept
{
	operator delete(ptr);
}

// ru_maxrss counts kibibytes.
static constexpr double BytesPerRusageUnit = 1024;

static double
max_rss_bytes()
{
	struct rusage usage {};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss * BytesPerRusageUnit;
}

/* the check queries */

// A long query for the benchmarks of one step: large enough that a call's
// fixed cost vanishes, small enough to stay in the cache.
static constexpr size_t LongQueryBytes = 100'000;

// The queries of test-parser's four checks, in their order.
static const std::vector<std::string> check_queries = [] {
	std::vector<std::string> queries;
	CheckQueries::for_each_query(
	    [&](const CheckQueries::Query& query) { queries.emplace_back(query.expr); });
	return queries;
}();

static size_t
total_bytes(const std::vector<std::string>& texts)
{
	size_t bytes{0};
	for (const auto& text : texts)
		bytes += text.size();
	return bytes;
}

// Reports the time per item (per query, per byte) beside the time per
// iteration, which covers several items.
static benchmark::Counter
time_per(size_t items_per_iteration)
{
	return benchmark::Counter(static_cast<double>(items_per_iteration),
	                          benchmark::Counter::kIsIterationInvariantRate |
	                                  benchmark::Counter::kInvert);
}

// Reports the bytes per second and the time per byte of a benchmark that
// reads text_size bytes per iteration.
static void
count_bytes(benchmark::State& state, size_t text_size)
{
	state.SetBytesProcessed(state.iterations() * text_size);
	state.counters["per_byte"] = time_per(text_size);
}

// One pass of vek over the check queries.
static void
parse_check_queries(ProcPtr proc)
{
	for (const auto& query : check_queries) {
		WarningVec warnings;
		auto tree{parse(query, warnings, proc)};
		benchmark::DoNotOptimize(tree);
	}
}

static void
vek_check_queries(benchmark::State& state)
{
	const std::unique_ptr<ProcIface> proc{new DummyProc};
	for (auto _ : state)
		parse_check_queries(proc);
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK(vek_check_queries);

#ifdef VEK_BENCH_XAPIAN
// Xapian's parser, set up as a user who wants the same language would:
// boolean operators in any case, phrases, +/-, and range: as a range prefix.
class XapianParser {
public:
	XapianParser()
	{
		qp_.add_prefix("range", "XR");
		qp_.add_rangeprocessor(&range_proc_);
	}

	// One pass over the check queries.
	void parse_check_queries()
	{
		for (const auto& query : check_queries) {
			// A rejected query (a leading not) costs the user a parse
			// all the same.
			try {
				auto parsed{qp_.parse_query(query, Flags)};
				benchmark::DoNotOptimize(parsed);
			} catch (const Xapian::QueryParserError&) {
			}
		}
	}

private:
	static constexpr unsigned Flags = Xapian::QueryParser::FLAG_BOOLEAN |
	                                  Xapian::QueryParser::FLAG_BOOLEAN_ANY_CASE |
	                                  Xapian::QueryParser::FLAG_PHRASE |
	                                  Xapian::QueryParser::FLAG_LOVEHATE;
	Xapian::QueryParser qp_;
	Xapian::RangeProcessor range_proc_{0, "range:"};
};

static void
xapian_check_queries(benchmark::State& state)
{
	XapianParser xapian;
	for (auto _ : state)
		xapian.parse_check_queries();
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK(xapian_check_queries);

// Both parsers in turns within each iteration, so that a shared, noisy
// machine slows both alike; ratio is vek's time over Xapian's.
static void
vek_vs_xapian_check_queries(benchmark::State& state)
{
	using Clock = std::chrono::steady_clock;
	const std::unique_ptr<ProcIface> proc{new DummyProc};
	XapianParser xapian;
	Clock::duration vek_time{}, xapian_time{};
	for (auto _ : state) {
		const auto start{Clock::now()};
		parse_check_queries(proc);
		const auto middle{Clock::now()};
		xapian.parse_check_queries();
		xapian_time += Clock::now() - middle;
		vek_time += middle - start;
	}

	const auto per_query = [&](Clock::duration total) {
		return std::chrono::duration<double>(total).count() /
		       static_cast<double>(state.iterations() * check_queries.size());
	};
	state.counters["vek_per_query"] = per_query(vek_time);
	state.counters["xapian_per_query"] = per_query(xapian_time);
	state.counters["ratio"] = per_query(vek_time) / per_query(xapian_time);
}
BENCHMARK(vek_vs_xapian_check_queries);
#endif

static void
tokenize_check_queries(benchmark::State& state)
{
	for (auto _ : state) {
		for (const auto& query : check_queries) {
			auto tokens{tokenize(query)};
			benchmark::DoNotOptimize(tokens);
		}
	}
	state.SetBytesProcessed(state.iterations() * total_bytes(check_queries));
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK(tokenize_check_queries);

// The tokenizer over one long query of many short words, where each word's
// cost shows rather than the parser's.
static void
tokenize_words(benchmark::State& state)
{
	std::string text;
	while (text.size() < LongQueryBytes)
		text += "subject:hello \"a b\" (c or d) ";
	for (auto _ : state) {
		auto tokens{tokenize(text)};
		benchmark::DoNotOptimize(tokens);
	}
	count_bytes(state, text.size());
}
BENCHMARK(tokenize_words);

/* cleaning */

// Whether a long query is clean as typed: the check that lets the tokenizer
// read a query in place.
static void
is_clean(benchmark::State& state)
{
	const std::string text(LongQueryBytes, 'a');
	for (auto _ : state) {
		auto clean{utf8_is_clean(text)};
		benchmark::DoNotOptimize(clean);
	}
	count_bytes(state, text.size());
}
BENCHMARK(is_clean);

/* flattening */

static void
flatten(benchmark::State& state, const std::string& text)
{
	for (auto _ : state) {
		auto flat{utf8_flatten(text)};
		benchmark::DoNotOptimize(flat);
	}
	state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK_CAPTURE(flatten, ascii, std::string{"Re: Minutes of the Weekly MEETING"});
BENCHMARK_CAPTURE(flatten, non_ascii, std::string{"Mötørhęåđ Ærøskøbing Ζεύς Привет"});

/* large inputs */

// A stream that forgets what it is given: the text form of a 10 MB query is
// many times larger, and keeping it would measure memory, not writing.
class DiscardBuf final : public std::streambuf {
public:
	DiscardBuf() { setp(buf_, buf_ + sizeof buf_); }

protected:
	int_type overflow(int_type ch) override
	{
		setp(buf_, buf_ + sizeof buf_);
		return traits_type::not_eof(ch);
	}

private:
	// Large enough that overflow is rare, small enough to stay in cache.
	static constexpr size_t BufSize = 4096;
	char buf_[BufSize];
};

static std::string
repeated(const std::string& piece, size_t size)
{
	std::string text;
	text.reserve(size + piece.size());
	while (text.size() < size)
		text += piece;
	return text;
}

// One parse of the query, its text form written, its tree destroyed.
static void
large_input(benchmark::State& state, const std::string& piece)
{
	const auto text{repeated(piece, static_cast<size_t>(state.range(0)))};
	const std::unique_ptr<ProcIface> proc{new DummyProc};
	DiscardBuf discard;
	std::ostream out{&discard};

	// Only what is allocated and freed inside the loop is counted.
	heap_counting = true;
	heap_live = heap_peak = 0;
	for (auto _ : state) {
		WarningVec warnings;
		const auto tree{parse(text, warnings, proc)};
		out << tree;
	}
	heap_counting = false;

	count_bytes(state, text.size());
	state.counters["heap_peak"] = benchmark::Counter(
		static_cast<double>(heap_peak),
		benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
	state.counters["max_rss"] = benchmark::Counter(
		max_rss_bytes(), benchmark::Counter::kDefaults,
		benchmark::Counter::kIs1024);
}

// The sizes of the issue: 10 KB, 1 MB and 10 MB.
static constexpr int64_t LargeSizes[] = {10'000, 1'000'000, 10'000'000};

static void
large_sizes(benchmark::internal::Benchmark* bench)
{
	for (const auto size : LargeSizes)
		bench->Arg(size);
	bench->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(large_input, open, std::string{"("})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, close, std::string{")"})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, not, std::string{"not "})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, and, std::string{"a and "})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, words, std::string{"a "})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, quote, std::string{"\""})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, backslash, std::string{"\\"})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, regex, std::string{"/x/ "})->Apply(large_sizes);
BENCHMARK_CAPTURE(large_input, range, std::string{"range:a..b "})->Apply(large_sizes);

/* regular-expression terms */

// Queries made of one kind of costly pattern, each up to the bound of its
// kind: the query's budget keeps every one below 20 µs per byte, and so a
// 4 KB one below 0.1 s. The processor matches nothing, so this is the cost
// of compiling (or refusing).
static constexpr int64_t RegexSizes[] = {1'500, 4'096, 10'500};

static void
regex_sizes(benchmark::internal::Benchmark* bench)
{
	for (const auto size : RegexSizes)
		bench->Arg(size);
	bench->Unit(benchmark::kMillisecond);
}

static std::string
nested_groups(size_t depth)
{
	return std::string(depth, '(') + "a" + std::string(depth, ')');
}

// As typed: a backslash that reaches the pattern is written twice.
BENCHMARK_CAPTURE(large_input, regex_counted, std::string{"/a{1000}/ "})
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_near_limit, std::string{"\"/(a{300}){300}/\" "})
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_counted_refused, std::string{"\"/(a{1000}){1000}/\" "})
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_classes, std::string{"/\\\\s\\\\s/ "})->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_class_run, std::string{"/\\\\s\\\\s\\\\s\\\\s\\\\s\\\\s/ "})
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_brackets, std::string{"/[a-z0-9_.-][^@]/ "})
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_nested, "\"/" + nested_groups(100) + "/\" ")
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_sequence, "/" + std::string(398, 'a') + "/ ")
	->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_invalid, std::string{"/a[/ "})->Apply(regex_sizes);
BENCHMARK_CAPTURE(large_input, regex_backref, std::string{"\"/(\\\\w+)\\\\1/\" "})
	->Apply(regex_sizes);

// Matching one term as a processor does, through regex_search_term, with
// the costliest patterns that the parser lets through.
static void
match_term(benchmark::State& state, const char* pattern, const std::string& term)
{
	const std::regex rx{pattern, std::regex::ECMAScript};
	for (auto _ : state)
		benchmark::DoNotOptimize(regex_search_term(rx, term));
	state.SetBytesProcessed(state.iterations() * term.size());
}

BENCHMARK_CAPTURE(match_term, word, "^rep", std::string{"report"});
BENCHMARK_CAPTURE(match_term, nested_stars, "(a*)*b", std::string(MaxRegexTermLength, 'a'))
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(match_term, many_states, "(a?){203}", std::string(MaxRegexTermLength, 'a'))
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(match_term, backref, "(\\w+)\\1", std::string(MaxRegexTermLength, 'a'))
	->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
