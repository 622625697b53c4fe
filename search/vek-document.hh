// The Xapian document of one mail file: its terms, value slots and record,
// as the schema (vek-schema.hh) says.
#ifndef VEK_DOCUMENT_HH__
#define VEK_DOCUMENT_HH__

#include <string>
#include <string_view>

#include <xapian.h>

#include "vek-maildir.hh"
#include "vek-message.hh"

namespace Vek::Search {

// The document of message, read from file.
Xapian::Document make_document(const MailFile& file, const Message& message);

// Makes doc, the document of a file that has moved or whose flags changed
// (its contents did not: same unique name, same stamp), the document of
// file: path, folder, flags and record follow the new name.
void move_document(Xapian::Document& doc, const MailFile& file);

// prefix and path (or another text that is one term: a folder, a
// message-id, an address), cut (before a character) to fit in a term or
// metadata key (MaxTermBytes) and then ending in a hash of the whole path,
// so that it stays unique.
std::string path_key(std::string_view prefix, std::string_view path);

// The unique term of a file: path_key of PrefixPath and its path below
// the root.
std::string path_term(std::string_view path);

// The folder term of a folder ("" for the root): path_key of PrefixMaildir
// and the flattened folder, "/" for the root.
std::string folder_term(std::string_view folder);

} // namespace Vek::Search

#endif /* VEK_DOCUMENT_HH__ */
