// The processors by name: check and mail from the library, and none, which
// exists so that an internal error of parse can be seen from outside.
#include "vek-query-procs.hh"

#include <utility>

#include "vek-mail-proc.hh"

using namespace Vek;
using namespace VekQuery;

namespace {

// Knows no field at all, not even the empty name, so every leaf makes parse
// raise its internal error "expected one or more fields" after the warning
// "invalid field '...'". DummyProc accepts every name and never raises.
struct NoFieldProc final : public ProcIface {
	FieldInfoVec process_field(const std::string&) const override
	{
		return {};
	}

	std::string process_value(const std::string&,
	                          const std::string& value) const override
	{
		return value;
	}

	bool is_range_field(const std::string&) const override { return false; }

	Range process_range(const std::string&, const std::string& lower,
	                    const std::string& upper) const override
	{
		return {lower, upper};
	}

	StringVec process_regex(const std::string&, const std::regex&) const override
	{
		return {};
	}
};

template <typename Proc>
std::unique_ptr<ProcIface>
make(MailProc::NoteFunc)
{
	return std::make_unique<Proc>();
}

template <>
std::unique_ptr<ProcIface>
make<MailProc>(MailProc::NoteFunc on_note)
{
	return std::make_unique<MailProc>(std::move(on_note));
}

// Bounds as typed, which say nothing more.
MailProc::Bounds
plain_bounds(std::string_view)
{
	return MailProc::Bounds::None;
}

struct ProcEntry {
	std::string_view name;
	std::string_view about;
	std::unique_ptr<ProcIface> (*make)(MailProc::NoteFunc on_note);
	BoundsFunc bounds_of;
};

constexpr ProcEntry Procs[] = {
	{"check", "every name is a field of its own; only \"range\" takes ranges",
	 make<DummyProc>, plain_bounds},
	{"mail", "the mail fields (from, to, subject, date, size, ...)",
	 make<MailProc>, MailProc::bounds_of},
	{"none", "knows no field, so every value is an internal error",
	 make<NoFieldProc>, plain_bounds},
};

} // namespace

QueryProc
VekQuery::make_proc(std::string_view name, MailProc::NoteFunc on_note)
{
	for (const auto& entry : Procs)
		if (entry.name == name)
			return {entry.make(std::move(on_note)), entry.bounds_of};
	return {nullptr, plain_bounds};
}

std::string
VekQuery::proc_help()
{
	std::string help{"Field processors:\n"};
	for (const auto& entry : Procs) {
		help += "  ";
		help += entry.name;
		help += entry.name == DefaultProc ? " (default): " : ": ";
		help += entry.about;
		help += '\n';
	}
	return help;
}

std::string
VekQuery::proc_names()
{
	std::string names;
	for (const auto& entry : Procs) {
		if (!names.empty())
			names += ", ";
		names += entry.name;
	}
	return names;
}
