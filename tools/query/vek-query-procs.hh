// The field processors that vek-query offers, chosen by name on its command
// line.
#ifndef VEK_QUERY_PROCS_HH__
#define VEK_QUERY_PROCS_HH__

#include <memory>
#include <string>
#include <string_view>

#include "vek-mail-proc.hh"

namespace VekQuery {

// The processor used when none is named.
inline constexpr std::string_view DefaultProc = "check";

// What the bounds of a range field stand for, by the field's name.
using BoundsFunc = Vek::MailProc::Bounds (*)(std::string_view field);

// A processor, and how to read its bounds.
struct QueryProc {
	std::unique_ptr<Vek::ProcIface> proc;
	BoundsFunc bounds_of;
};

// A new processor of that name, which hands its notes to on_note; its proc
// is nullptr when no processor has that name.
QueryProc make_proc(std::string_view name, Vek::MailProc::NoteFunc on_note);

// The known names with what each stands for, one per line, for --help.
std::string proc_help();

// The known names, comma separated, for messages.
std::string proc_names();

} // namespace VekQuery

#endif /* VEK_QUERY_PROCS_HH__ */
