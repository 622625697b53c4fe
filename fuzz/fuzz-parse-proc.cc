// parse with a field processor that the input steers: its last bytes say
// how many fields a name stands for, which fields take phrases and ranges,
// whether regular expressions match, and which operation raises a
// runtime_error on which call; the rest is the query. Besides the
// properties of every parse, a raised error must end the parse as promised.
#include <memory>
#include <regex>
#include <stdexcept>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz-checks.hh"

using namespace Vek;

namespace {

// Enough fields to make an or of several.
constexpr unsigned MaxFields = 3;

// Terms that process_regex matches against.
const char* const Terms[] = {"t1", "t2", "a", "x y"};

const char* const Raised = "steered failure";

enum Flags : uint8_t {
	PhraseFields = 1 << 0, // the fields of the empty name take phrases
	NamedRanges = 1 << 1,  // the fields of a name take ranges
	EmptyRanges = 1 << 2,  // the fields of the empty name take ranges
	SwapBounds = 1 << 3,   // process_range hands the bounds back exchanged
	Matches = 1 << 4,      // process_regex returns terms
	TagValues = 1 << 5,    // process_value changes the value
};

// The operations in slot order; the one a steering byte names raises.
enum struct Op : uint8_t { Field, Value, IsRange, Range, Regex, None };
constexpr uint8_t Ops = static_cast<uint8_t>(Op::None) + 1;

struct Steering {
	unsigned empty_name_fields; // 0 makes parse raise an internal error
	unsigned named_fields;      // 0 makes every name an invalid field
	uint8_t flags;
	Op raising;
	uint8_t raise_at; // the raising operation's call that raises

	explicit Steering(FuzzedDataProvider& bytes)
		: empty_name_fields{bytes.ConsumeIntegralInRange(0u, MaxFields)},
		  named_fields{bytes.ConsumeIntegralInRange(0u, MaxFields)},
		  flags{bytes.ConsumeIntegral<uint8_t>()},
		  raising{static_cast<Op>(bytes.ConsumeIntegralInRange<uint8_t>(0, Ops - 1))},
		  raise_at{bytes.ConsumeIntegral<uint8_t>()}
	{
	}

	bool has(Flags flag) const { return flags & flag; }
};

struct SteeredProc final : public ProcIface {
	SteeredProc(const Steering& s, bool may_match) : steering{s}, may_match_{may_match} {}

	// Back to the state before the first call, so that a second parse
	// behaves as the first.
	void reset() const
	{
		calls_ = 0;
		raised = false;
	}

	FieldInfoVec process_field(const std::string& name) const override
	{
		maybe_raise(Op::Field);
		const bool named = !name.empty();
		FieldInfoVec fields;
		const auto count = named ? steering.named_fields : steering.empty_name_fields;
		for (unsigned i = 0; i != count; ++i)
			fields.push_back({field_name(named, i), named ? name : "",
			                  !named && steering.has(PhraseFields), i});
		return fields;
	}

	std::string process_value(const std::string&, const std::string& value) const override
	{
		maybe_raise(Op::Value);
		return steering.has(TagValues) ? "v:" + value : value;
	}

	bool is_range_field(const std::string& field) const override
	{
		maybe_raise(Op::IsRange);
		return steering.has(is_named(field) ? NamedRanges : EmptyRanges);
	}

	Range process_range(const std::string&, const std::string& lower,
	                    const std::string& upper) const override
	{
		maybe_raise(Op::Range);
		if (steering.has(SwapBounds))
			return {upper, lower};
		return {lower, upper};
	}

	StringVec process_regex(const std::string&, const std::regex& rx) const override
	{
		maybe_raise(Op::Regex);
		StringVec matches;
		if (!steering.has(Matches))
			return matches;
		for (const auto* term : Terms)
			if (!may_match_ || std::regex_search(term, rx))
				matches.emplace_back(term);
		return matches;
	}

	const Steering steering;
	mutable bool raised{false};

private:
	// Fields of the empty name are E0, E1...; those of a name N0, N1...
	static std::string field_name(bool named, unsigned i)
	{
		return std::string{named ? "N" : "E"} + std::to_string(i);
	}
	static bool is_named(const std::string& field) { return field.front() == 'N'; }

	void maybe_raise(Op op) const
	{
		if (op != steering.raising || raised || calls_++ != steering.raise_at)
			return;
		raised = true;
		throw std::runtime_error(Raised);
	}

	const bool may_match_;
	mutable unsigned calls_{0};
};

// One parse, or the internal error that left it.
struct Outcome {
	Fuzz::Parsed parsed;
	std::string internal_error;

	bool operator==(const Outcome& rhs) const
	{
		return parsed == rhs.parsed && internal_error == rhs.internal_error;
	}
};

} // namespace

// Without fields for the empty name, a leaf whose name is no field (the
// empty name included) has nothing to fall back on: parse raises, as
// promised, an internal error.
static std::string
checked_internal_error(const Error& err, const Steering& steering)
{
	Fuzz::check(err.code() == Error::Code::Internal, "parse passes on internal errors only");
	Fuzz::check(steering.empty_name_fields == 0, "an internal error needs a name without fields");
	Fuzz::check(g_str_has_suffix(err.what(), ": BUG: expected one or more fields"),
	            "the internal error is the one of a leaf without fields");
	return err.what();
}

// A runtime_error from the processor ends the parse with the empty tree and
// its message on standard error, unless process_regex raised it: then the
// regular expression is an invalid one and parsing goes on.
static void
check_raised(const Fuzz::Parsed& parsed, const SteeredProc& proc)
{
	const std::string message{std::string{Raised} + "\n"};
	if (!proc.raised)
		Fuzz::check(parsed.errors.empty(), "nothing on standard error without a raise");
	else if (proc.steering.raising == Op::Regex)
		Fuzz::check(parsed.errors.empty() &&
		                parsed.warnings.find(": invalid regexp\n") != std::string::npos,
		            "a raising process_regex makes an invalid regexp");
	else
		Fuzz::check(parsed.tree == "()" && parsed.errors == message,
		            "a runtime_error gives the empty tree and its message");
}

static Outcome
parse_steered(const std::string& query, const std::unique_ptr<ProcIface>& iface,
              const SteeredProc& proc)
{
	const Fuzz::Expect expect{proc.steering.named_fields == 0 ||
	                              proc.steering.empty_name_fields == 0,
	                          !proc.steering.has(SwapBounds)};
	proc.reset();
	try {
		const auto parsed{Fuzz::parse_checked(query, iface, expect)};
		check_raised(parsed, proc);
		return {parsed, ""};
	} catch (const Error& err) {
		return {{}, checked_internal_error(err, proc.steering)};
	}
}

// The standard library matches by backtracking, recursively: a pattern with
// counted repetitions can be deep, one with nested quantifiers slow even on
// a short term. Only patterns without quantifiers are matched; the others
// match every term.
static bool
may_match(const std::string& query)
{
	return query.find_first_of("{*+?") == std::string::npos;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzedDataProvider bytes{data, size};
	const Steering steering{bytes};
	const auto query{bytes.ConsumeRemainingBytesAsString()};

	auto owned{std::make_unique<SteeredProc>(steering, may_match(query))};
	const SteeredProc& proc = *owned;
	const std::unique_ptr<ProcIface> iface{std::move(owned)};

	const auto first{parse_steered(query, iface, proc)};
	Fuzz::check(parse_steered(query, iface, proc) == first,
	            "parsing a query twice gives the same result");
	return 0;
}
