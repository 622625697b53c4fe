// The field processors that vek-query offers, chosen by name on its command
// line.
#ifndef VEK_QUERY_PROCS_HH__
#define VEK_QUERY_PROCS_HH__

#include <memory>
#include <string>
#include <string_view>

#include "vek-proc-iface.hh"

namespace VekQuery {

// The processor used when none is named.
inline constexpr std::string_view DefaultProc = "check";

// A new processor of that name, or nullptr when no processor has that name.
std::unique_ptr<Vek::ProcIface> make_proc(std::string_view name);

// The known names with what each stands for, one per line, for --help.
std::string proc_help();

// The known names, comma separated, for messages.
std::string proc_names();

} // namespace VekQuery

#endif /* VEK_QUERY_PROCS_HH__ */
