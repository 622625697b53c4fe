// Range bounds as people read them, for the pretty form: dates as local date
// and time, sizes in B, KiB, MiB or GiB, and open bounds as "open".
#ifndef VEK_QUERY_BOUNDS_HH__
#define VEK_QUERY_BOUNDS_HH__

#include <string>

#include "vek-mail-proc.hh"

namespace VekQuery {

// "LOWER .. UPPER" for the stored bounds of a range of that kind ("" for
// bounds that are kept as typed): "2020-01-01 00:00:00 UTC .. open".
std::string shown_bounds(Vek::MailProc::Bounds kind, const std::string& lower,
                         const std::string& upper);

} // namespace VekQuery

#endif /* VEK_QUERY_BOUNDS_HH__ */
