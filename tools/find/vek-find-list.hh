// vek find --list=FIELD: the values that a query may give a field, for the
// completion of a shell and for people: the folders and tags that the
// index holds, and the flag names.
#ifndef VEK_FIND_LIST_HH__
#define VEK_FIND_LIST_HH__

#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

namespace VekFind {

// The fields that --list answers, for its help and its error.
inline constexpr const char* ListedFields = "maildir (or folder), tag (or is) or flag";

// Whether --list answers field (in any case).
bool is_listed_field(std::string_view field);

// Whether the values of field come from the index (not those of flag).
bool listed_from_index(std::string_view field);

// The values of field (one that is_listed_field takes) that db holds, as a
// query writes them, sorted: of maildir the folders ("/" for the root,
// "/archive"), in the lower case that a search of them ignores; of tag the
// tags; of flag every flag name, whatever db holds. A folder whose name
// the index had to cut is left out: no query names it whole. Throws what
// Xapian throws.
std::vector<std::string> listed_values(const Xapian::Database& db, std::string_view field);

} // namespace VekFind

#endif /* VEK_FIND_LIST_HH__ */
