// Speed of the query front end: the check queries of test-parser and the
// mail queries of mail-queries.txt (beside Xapian's QueryParser on the same
// queries, when it is built in), the tokenizer and the parser's token reader,
// flattening, and the long and
// large inputs that show whether time per byte stays flat as a query grows.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#ifdef VEK_BENCH_XAPIAN
#include <xapian.h>
#endif

#include "test-parser-queries.hh"
#include "vek-mail-proc.hh"
#include "vek-parser.hh"
#include "vek-proc-iface.hh"
#include "vek-regex-bound.hh"
#include "vek-token-reader.hh"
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

/* the check queries and the mail queries */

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

// The queries of mail-queries.txt, without its comments and empty lines.
static std::vector<std::string>
read_mail_queries()
{
	std::ifstream in{VEK_BENCH_MAIL_QUERIES};
	if (!in) {
		std::cerr << "bench-parser: cannot read " VEK_BENCH_MAIL_QUERIES "\n";
		std::exit(EXIT_FAILURE);
	}
	std::vector<std::string> queries;
	for (std::string line; std::getline(in, line);)
		if (!line.empty() && line.front() != '#')
			queries.push_back(line);
	return queries;
}

static const std::vector<std::string> mail_queries = read_mail_queries();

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

// One pass of vek over queries.
static void
parse_all(const std::vector<std::string>& queries, ProcPtr proc)
{
	for (const auto& query : queries) {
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
		parse_all(check_queries, proc);
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK(vek_check_queries);

static void
vek_mail_queries(benchmark::State& state)
{
	const std::unique_ptr<ProcIface> proc{new MailProc};
	for (auto _ : state)
		parse_all(mail_queries, proc);
	state.counters["per_query"] = time_per(mail_queries.size());
}
BENCHMARK(vek_mail_queries);

// Sets TZ while it lives (unsets it for nullptr), and then puts back what
// was there: the date helpers read the zone that TZ names, or the system's.
class ZoneSetting {
public:
	explicit ZoneSetting(const char* zone)
	{
		if (const char* old = getenv("TZ"))
			old_ = old;
		set(zone);
	}
	~ZoneSetting() { set(old_ ? old_->c_str() : nullptr); }
	ZoneSetting(const ZoneSetting&) = delete;

private:
	static void set(const char* zone)
	{
		if (zone)
			setenv("TZ", zone, 1);
		else
			unsetenv("TZ");
		tzset();
	}

	std::optional<std::string> old_;
};

#ifdef VEK_BENCH_XAPIAN
// Xapian's parser over a list of queries, with the flags of a user who wants
// the same language: boolean operators in any case, phrases, +/-.
class XapianParser {
public:
	explicit XapianParser(unsigned extra_flags = 0) : flags_{Flags | extra_flags} {}

	// One pass over queries.
	void parse_all(const std::vector<std::string>& queries)
	{
		for (const auto& query : queries) {
			// A rejected query (a leading not) costs the user a parse
			// all the same.
			try {
				auto parsed{qp_.parse_query(query, flags_)};
				benchmark::DoNotOptimize(parsed);
			} catch (const Xapian::QueryParserError&) {
			}
		}
	}

protected:
	Xapian::QueryParser qp_;

private:
	static constexpr unsigned Flags = Xapian::QueryParser::FLAG_BOOLEAN |
	                                  Xapian::QueryParser::FLAG_BOOLEAN_ANY_CASE |
	                                  Xapian::QueryParser::FLAG_PHRASE |
	                                  Xapian::QueryParser::FLAG_LOVEHATE;
	const unsigned flags_;
};

// For the check queries: range: as a range prefix.
class XapianCheckParser : public XapianParser {
public:
	XapianCheckParser()
	{
		qp_.add_prefix("range", "XR");
		qp_.add_rangeprocessor((new Xapian::RangeProcessor{0, "range:"})->release());
	}
};

// Value slots of the mail parser's ranges.
static constexpr Xapian::valueno DateSlot = 0;
static constexpr Xapian::valueno SizeSlot = 1;

// Dates in the forms Xapian reads (YYYYMMDD, YYYY-MM-DD, ...); other bounds
// (years, ages, today) are kept as typed rather than refused, as vek never
// refuses a bound either.
class XapianDateProcessor : public Xapian::DateRangeProcessor {
public:
	XapianDateProcessor() : DateRangeProcessor{DateSlot, "date:"} {}

	Xapian::Query operator()(const std::string& begin, const std::string& end) override
	{
		auto query{DateRangeProcessor::operator()(begin, end)};
		if (query.get_type() != Xapian::Query::OP_INVALID)
			return query;
		return Xapian::Query{Xapian::Query::OP_VALUE_RANGE, slot, begin, end};
	}
};

// Sizes as the mail processor reads them: the first number and the unit
// after it (b, k, m, g in any case), made sortable.
class XapianSizeProcessor : public Xapian::RangeProcessor {
public:
	XapianSizeProcessor() : RangeProcessor{SizeSlot, "size:"} {}

	Xapian::Query operator()(const std::string& begin, const std::string& end) override
	{
		using Query = Xapian::Query;
		if (begin.empty())
			return Query{Query::OP_VALUE_LE, slot, sortable(end)};
		if (end.empty())
			return Query{Query::OP_VALUE_GE, slot, sortable(begin)};
		return Query{Query::OP_VALUE_RANGE, slot, sortable(begin), sortable(end)};
	}

private:
	static std::string sortable(const std::string& text)
	{
		const auto start = text.find_first_of("0123456789");
		if (start == std::string::npos)
			return Xapian::sortable_serialise(0);
		size_t end{start};
		double size{0};
		while (end < text.size() && text[end] >= '0' && text[end] <= '9')
			size = size * 10 + (text[end++] - '0');
		static constexpr double Kilo = 1024;
		if (end < text.size()) {
			switch (g_ascii_tolower(text[end])) {
			case 'g': size *= Kilo; [[fallthrough]];
			case 'm': size *= Kilo; [[fallthrough]];
			case 'k': size *= Kilo; break;
			default: break;
			}
		}
		return Xapian::sortable_serialise(size);
	}
};

// For the mail queries: the mail processor's fields and prefixes (a value
// without a field name searches from, to, cc, subject and body), flag: as a
// boolean filter, date: and size: as ranges; and a leading not allowed.
class XapianMailParser : public XapianParser {
public:
	XapianMailParser() : XapianParser{Xapian::QueryParser::FLAG_PURE_NOT}
	{
		struct Prefix {
			const char* field;
			const char* prefix;
			bool by_default;
		};
		static constexpr Prefix prefixes[] = {
			{"from", "F", true}, {"to", "T", true},    {"cc", "C", true},
			{"subject", "S", true}, {"body", "B", true}, {"date", "D", false},
			{"size", "Z", false},
		};
		for (const auto& prefix : prefixes) {
			qp_.add_prefix(prefix.field, prefix.prefix);
			if (prefix.by_default)
				qp_.add_prefix("", prefix.prefix);
		}
		qp_.add_boolean_prefix("flag", "G");
		qp_.add_rangeprocessor((new XapianDateProcessor)->release());
		qp_.add_rangeprocessor((new XapianSizeProcessor)->release());
	}
};

static void
xapian_check_queries(benchmark::State& state)
{
	XapianCheckParser xapian;
	for (auto _ : state)
		xapian.parse_all(check_queries);
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK(xapian_check_queries);

static void
xapian_mail_queries(benchmark::State& state)
{
	XapianMailParser xapian;
	for (auto _ : state)
		xapian.parse_all(mail_queries);
	state.counters["per_query"] = time_per(mail_queries.size());
}
BENCHMARK(xapian_mail_queries);

// Both parsers over queries in turns within each iteration, so that a
// shared, noisy machine slows both alike; ratio is vek's time over Xapian's.
static void
vek_vs_xapian(benchmark::State& state, const std::vector<std::string>& queries,
              ProcPtr proc, XapianParser& xapian)
{
	using Clock = std::chrono::steady_clock;
	Clock::duration vek_time{}, xapian_time{};
	for (auto _ : state) {
		const auto start{Clock::now()};
		parse_all(queries, proc);
		const auto middle{Clock::now()};
		xapian.parse_all(queries);
		xapian_time += Clock::now() - middle;
		vek_time += middle - start;
	}

	const auto per_query = [&](Clock::duration total) {
		return std::chrono::duration<double>(total).count() /
		       static_cast<double>(state.iterations() * queries.size());
	};
	state.counters["vek_per_query"] = per_query(vek_time);
	state.counters["xapian_per_query"] = per_query(xapian_time);
	state.counters["ratio"] = per_query(vek_time) / per_query(xapian_time);
}

static void
vek_vs_xapian_check_queries(benchmark::State& state)
{
	const std::unique_ptr<ProcIface> proc{new DummyProc};
	XapianCheckParser xapian;
	vek_vs_xapian(state, check_queries, proc, xapian);
}
BENCHMARK(vek_vs_xapian_check_queries);

// With TZ unset, as most users have it, and with TZ=UTC.
static void
vek_vs_xapian_mail_queries(benchmark::State& state, const char* zone)
{
	const ZoneSetting setting{zone};
	const std::unique_ptr<ProcIface> proc{new MailProc};
	XapianMailParser xapian;
	vek_vs_xapian(state, mail_queries, proc, xapian);
}
BENCHMARK_CAPTURE(vek_vs_xapian_mail_queries, tz_unset, nullptr);
BENCHMARK_CAPTURE(vek_vs_xapian_mail_queries, tz_utc, "UTC");
#endif

// The tokens of a text, read by tokenize, the plain reference, or by the
// parser's token reader; how many there were.
using ReadTokens = size_t (*)(const std::string&);

static size_t
read_by_tokenize(const std::string& text)
{
	return tokenize(text).size();
}

static size_t
read_by_reader(const std::string& text)
{
	size_t count{0};
	for (TokenReader reader{text}; !reader.empty(); reader.pop_front())
		++count;
	return count;
}

static void
tokenize_check_queries(benchmark::State& state, ReadTokens read)
{
	for (auto _ : state) {
		for (const auto& query : check_queries)
			benchmark::DoNotOptimize(read(query));
	}
	state.SetBytesProcessed(state.iterations() * total_bytes(check_queries));
	state.counters["per_query"] = time_per(check_queries.size());
}
BENCHMARK_CAPTURE(tokenize_check_queries, tokenize, read_by_tokenize);
BENCHMARK_CAPTURE(tokenize_check_queries, reader, read_by_reader);

// The same over one long query of many short words, where each word's
// cost shows rather than the parser's.
static void
tokenize_words(benchmark::State& state, ReadTokens read)
{
	std::string text;
	while (text.size() < LongQueryBytes)
		text += "subject:hello \"a b\" (c or d) ";
	for (auto _ : state)
		benchmark::DoNotOptimize(read(text));
	count_bytes(state, text.size());
}
BENCHMARK_CAPTURE(tokenize_words, tokenize, read_by_tokenize);
BENCHMARK_CAPTURE(tokenize_words, reader, read_by_reader);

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

/* range bounds */

// One bound of each kind that mail queries bring, read as the lower bound
// of a range under TZ=UTC (an upper bound costs the same).
static void
date_bound(benchmark::State& state, const char* expr)
{
	const ZoneSetting setting{"UTC"};
	const std::string text{expr};
	for (auto _ : state) {
		auto bound{date_to_time_t_string(text, true)};
		benchmark::DoNotOptimize(bound);
	}
}
BENCHMARK_CAPTURE(date_bound, year, "2021");
BENCHMARK_CAPTURE(date_bound, day, "2021-03-15");
BENCHMARK_CAPTURE(date_bound, minute, "2021-06-01T09:00");
BENCHMARK_CAPTURE(date_bound, age, "3d");
BENCHMARK_CAPTURE(date_bound, months, "6m");
BENCHMARK_CAPTURE(date_bound, today, "today");

static void
size_bound(benchmark::State& state, const char* expr)
{
	const std::string text{expr};
	for (auto _ : state) {
		auto bound{size_to_string(text, true)};
		benchmark::DoNotOptimize(bound);
	}
}
BENCHMARK_CAPTURE(size_bound, unit, "10k");
BENCHMARK_CAPTURE(size_bound, bytes, "500");

/* long queries */

// The sizes of long queries that people may still send, from a search
// that a program put together: 1 KB, 10 KB and 100 KB.
static constexpr int64_t LongSizes[] = {1'000, 10'000, 100'000};

// Mail queries joined by blanks up to size bytes: one query of many terms
// of every kind.
static std::string
joined_mail_queries(size_t size)
{
	std::string text;
	for (size_t i = 0; text.size() < size; ++i) {
		if (!text.empty())
			text += ' ';
		text += mail_queries[i % mail_queries.size()];
	}
	return text;
}

// The most heap that fn held at once, in bytes. fn runs on a thread of its
// own, whose block cache starts empty: on this one the blocks that earlier
// parses kept would serve it uncounted, and a cold parse would look smaller
// than it is.
template <typename Func>
static long long
cold_heap_peak(Func&& fn)
{
	long long peak{0};
	std::thread{[&] {
		heap_counting = true;
		heap_live = heap_peak = 0;
		fn();
		heap_counting = false;
		peak = heap_peak;
	}}.join();
	return peak;
}

// The most heap that fn held at once, over bytes.
template <typename Func>
static double
heap_per_byte(size_t bytes, Func&& fn)
{
	return static_cast<double>(cold_heap_peak(fn)) / static_cast<double>(bytes);
}

static double
vek_heap_per_byte(const std::string& text, ProcPtr proc)
{
	return heap_per_byte(text.size(), [&] {
		WarningVec warnings;
		const auto tree{parse(text, warnings, proc)};
		benchmark::DoNotOptimize(tree);
	});
}

using MakeProc = std::unique_ptr<ProcIface> (*)();

static std::unique_ptr<ProcIface>
make_check_proc()
{
	return std::make_unique<DummyProc>();
}

static std::unique_ptr<ProcIface>
make_mail_proc()
{
	return std::make_unique<MailProc>();
}

// One long query parsed and its tree destroyed; heap_per_byte is the most
// heap the parse held at once over the query's length.
static void
long_query(benchmark::State& state, MakeProc make_proc)
{
	const auto text{joined_mail_queries(static_cast<size_t>(state.range(0)))};
	const auto proc{make_proc()};
	for (auto _ : state) {
		WarningVec warnings;
		const auto tree{parse(text, warnings, proc)};
		benchmark::DoNotOptimize(tree);
	}
	count_bytes(state, text.size());
	state.counters["heap_per_byte"] = vek_heap_per_byte(text, proc);
}

static void
long_sizes(benchmark::internal::Benchmark* bench)
{
	for (const auto size : LongSizes)
		bench->Arg(size);
	bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(long_query, check, make_check_proc)->Apply(long_sizes);
BENCHMARK_CAPTURE(long_query, mail, make_mail_proc)->Apply(long_sizes);

// The 1 KB and the 100 KB query in turns within each iteration, as many
// of the short ones as make up one long one; ratio is the time per byte of
// the long query over that of the short one.
static void
long_query_scaling(benchmark::State& state, MakeProc make_proc)
{
	using Clock = std::chrono::steady_clock;
	const auto short_text{joined_mail_queries(LongSizes[0])};
	const auto long_text{joined_mail_queries(LongSizes[std::size(LongSizes) - 1])};
	const size_t short_runs{long_text.size() / short_text.size()};
	const auto proc{make_proc()};
	const auto parse_once = [&](const std::string& text) {
		WarningVec warnings;
		const auto tree{parse(text, warnings, proc)};
		benchmark::DoNotOptimize(tree);
	};

	Clock::duration short_time{}, long_time{};
	for (auto _ : state) {
		const auto start{Clock::now()};
		for (size_t run = 0; run != short_runs; ++run)
			parse_once(short_text);
		const auto middle{Clock::now()};
		parse_once(long_text);
		long_time += Clock::now() - middle;
		short_time += middle - start;
	}

	const auto per_byte = [&](Clock::duration total, size_t bytes) {
		return std::chrono::duration<double>(total).count() /
		       static_cast<double>(state.iterations() * bytes);
	};
	const double short_per_byte{per_byte(short_time, short_text.size() * short_runs)};
	const double long_per_byte{per_byte(long_time, long_text.size())};
	state.counters["per_byte_1k"] = short_per_byte;
	state.counters["per_byte_100k"] = long_per_byte;
	state.counters["ratio"] = long_per_byte / short_per_byte;
	state.counters["heap_per_byte_1k"] = vek_heap_per_byte(short_text, proc);
	state.counters["heap_per_byte_100k"] = vek_heap_per_byte(long_text, proc);
}
BENCHMARK_CAPTURE(long_query_scaling, check, make_check_proc);
BENCHMARK_CAPTURE(long_query_scaling, mail, make_mail_proc);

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

	const auto parse_and_write = [&] {
		WarningVec warnings;
		const auto tree{parse(text, warnings, proc)};
		out << tree;
	};
	for (auto _ : state)
		parse_and_write();

	count_bytes(state, text.size());
	state.counters["heap_peak"] = benchmark::Counter(
		static_cast<double>(cold_heap_peak(parse_and_write)),
		benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
	state.counters["max_rss"] = benchmark::Counter(
		max_rss_bytes(), benchmark::Counter::kDefaults,
		benchmark::Counter::kIs1024);
}

// Large enough that a cost per byte that grows with the input shows: 10 KB,
// 1 MB and 10 MB.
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
