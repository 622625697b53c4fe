// The caret line that shows people where in a query its warnings are, as
// vek-query's pretty form and vek find write it.
#ifndef VEK_QUERY_CARETS_HH__
#define VEK_QUERY_CARETS_HH__

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <glib.h>

#include "vek-parser.hh"

namespace VekCli {

// One line: a caret under each warning's position in cleaned (the query as
// the tokenizer sees it), then the warnings as "POS: MSG", separated by
// "; "; nothing when there are no warnings.
void write_carets(std::ostream& os, std::string_view cleaned,
                  const Vek::WarningVec& warnings);

// Two lines: query as the tokenizer sees it (control characters as blanks,
// no outer blanks), so that positions line up with it, and its caret line.
void write_query_carets(std::ostream& os, std::string_view query, const Vek::WarningVec& warnings);

// A warning where no carets can show it: "warning: POS: MSG".
std::string warning_text(const Vek::Warning& warning);

} // namespace VekCli

#endif /* VEK_QUERY_CARETS_HH__ */
