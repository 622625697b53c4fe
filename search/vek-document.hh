// The Xapian document of one mail file: its terms, value slots and record,
// as the schema (vek-schema.hh) says.
#ifndef VEK_DOCUMENT_HH__
#define VEK_DOCUMENT_HH__

#include <string>
#include <string_view>

#include <xapian.h>

#include "vek-maildir.hh"
#include "vek-message.hh"
#include "vek-words.hh"

namespace Vek::Search {

// The document of message, read from file, with the stems of the language
// stems (is_stem_language; NoStems for none).
Xapian::Document make_document(const MailFile& file, const Message& message,
                               const std::string& stems = DefaultStemLanguage);

// Makes doc, the document of a file that has moved or whose flags changed
// (its contents did not: same unique name, same stamp), the document of
// file: path, folder, flags and record follow the new name.
void move_document(Xapian::Document& doc, const MailFile& file);

} // namespace Vek::Search

#endif /* VEK_DOCUMENT_HH__ */
