// Tags: names that people give messages, held in the index as terms
// (PrefixTag), and those that mirror flags in value slots, nowhere else;
// the rules of a tag's name, the tags of new mail, the tags hidden from
// searches, and the tags that mirror the Maildir flags.
#ifndef VEK_TAGS_HH__
#define VEK_TAGS_HH__

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xapian.h>

#include "vek-record.hh"
#include "vek-schema.hh"

namespace Vek::Search {

// A tag's bytes at most: with its prefix it stays a term Xapian takes,
// and no one types a tag that long.
inline constexpr size_t MaxTagBytes = 200;

// The tag as the index holds it: typed in any case, held in lower case
// ("Work" is "work"). Empty with why set when typed cannot be a tag: empty,
// too long, not UTF-8, a blank, a control character or one of ( ) " * in
// it, or a leading + or - (the signs of vek tag).
std::string tag_name(std::string_view typed, std::string& why);

// The term of a tag (as tag_name gives it).
std::string tag_term(std::string_view tag);

// The tags of doc, sorted.
std::vector<std::string> tags_of(const Xapian::Document& doc);

// Whether some document of db has a tag.
bool holds_tags(const Xapian::Database& db);

// The tags that a record holds, as tags_of gives them.
std::vector<std::string> shown_tags(const Record& record);

// Sets the tags of doc to tags (terms and slots, and the record when it has
// one), leaving its other terms alone.
void set_tags(Xapian::Document& doc, const std::vector<std::string>& tags);

// What the configuration says of tags, read once by each command.
struct TagRules {
	std::vector<std::string> new_tags; // given to new mail
	std::vector<std::string> excluded; // left out of searches unless asked for
	bool sync_flags{};                 // flag tags follow the flags, and back
};
// The rules of the configuration file (new.tags, search.exclude_tags,
// maildir.synchronize_flags), each its default where the file has none.
// Throws ConfigError.
TagRules tag_rules();

// A tag that mirrors a Maildir flag: the tag is on a message exactly when
// the flag is in its file's name (unread: when S is not).
struct FlagTag {
	char letter;
	std::string_view tag;
	bool inverse; // the tag stands for the flag's absence
};
inline constexpr FlagTag flag_tags[] = {
	{'D', "draft", false},   {'F', "flagged", false}, {'P', "passed", false},
	{'R', "replied", false}, {'S', "unread", true},   {'T', "trashed", false},
};

// The slot of a tag of flag_tags (SlotFlagTagsFirst on), or 0 for another
// tag, which the index holds as a term.
constexpr unsigned
flag_tag_slot(std::string_view tag)
{
	for (unsigned i = 0; i < std::size(flag_tags); ++i)
		if (flag_tags[i].tag == tag)
			return SlotFlagTagsFirst + i;
	return 0;
}

// The flag tags that the file name path says, among tags: each one in
// flag_tags set or taken off by its flag; the others as they are. Sorted.
std::vector<std::string> tags_with_flags(std::vector<std::string> tags, std::string_view path);

// The file name path with its Maildir info made to agree with tags (the
// letters of flag_tags; other letters kept), in cur/ once it has info; path
// itself when it agrees already.
std::string path_with_tags(std::string_view path, const std::vector<std::string>& tags);

} // namespace Vek::Search

#endif /* VEK_TAGS_HH__ */
