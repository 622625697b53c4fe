// The caret line that shows people where in a query its warnings are, as
// vek-query's pretty form and vek find write it.
#ifndef VEK_QUERY_CARETS_HH__
#define VEK_QUERY_CARETS_HH__

#include <cstddef>
#include <ostream>
#include <string_view>

#include <glib.h>

#include "vek-parser.hh"

namespace VekQuery {

// The columns a terminal gives c: two for East Asian wide characters, none
// for combining marks, else one.
size_t char_width(gunichar c);

// One line: a caret under each warning's position in cleaned (the query as
// the tokenizer sees it), then the warnings as "POS: MSG", separated by
// "; "; nothing when there are no warnings.
void write_carets(std::ostream& os, std::string_view cleaned,
                  const Vek::WarningVec& warnings);

} // namespace VekQuery

#endif /* VEK_QUERY_CARETS_HH__ */
