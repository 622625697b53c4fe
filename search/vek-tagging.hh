// Changing the tags of indexed messages: vek tag's changes, and vek
// restore's tags read back from a dump. Both write through the index store
// (its lock keeps out a second writer) and commit in batches, so that a run
// stopped at any moment leaves each message's tags as before or as after.
#ifndef VEK_TAGGING_HH__
#define VEK_TAGGING_HH__

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <xapian.h>

#include "vek-tags.hh"

namespace Vek::Search {

// Messages per commit: a batch of tag changes is small, a few hundred
// bytes a message, and a stopped run loses at most one.
inline constexpr size_t DefaultTagBatch = 5000;

struct TagRun {
	size_t matched{};     // documents the query found
	size_t changed{};     // whose tags changed
	size_t renamed{};     // whose files were renamed for their flags
	bool interrupted{};   // stopped before the end
};

struct TagCallbacks {
	// One line's worth on a file that could not be renamed.
	std::function<void(const std::string& path, const std::string& why)> warning;
	// After each document changed, before its batch is committed.
	std::function<void(size_t changed)> changed;
};

// The tags of a document after a change: the add ones added, then the
// remove ones taken off; sorted.
std::vector<std::string> changed_tags(std::vector<std::string> tags,
                                      const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove);

// Gives the documents of db (a database directory) that match query the
// tags add and takes remove off. With rules.sync_flags, a file whose flag
// tags changed is renamed to agree first (a file that cannot be keeps its
// name and flag tags, with a warning). Throws IndexError.
TagRun tag_messages(const std::string& db, const Xapian::Query& query,
                    const std::vector<std::string>& add, const std::vector<std::string>& remove,
                    const TagRules& rules, const TagCallbacks& callbacks,
                    const std::atomic<bool>& stop, size_t batch = DefaultTagBatch);

// Writes every message's tags to out, one line a Message-ID, sorted by it:
// "+TAG +TAG -- id:MSGID" (the tags of all its files; a message without
// tags has none before "--"). Bytes of the Message-ID that are a blank, a
// control or "%" are written "%XX". Messages without a Message-ID are left
// out. false when writing fails; IndexError while a rebuild has not yet
// given back the tags it kept.
bool dump_tags(const Xapian::Database& db, std::ostream& out);

// A line of a dump read back; false when it is none.
struct DumpLine {
	std::vector<std::string> tags;
	std::string msgid;
};
bool read_dump_line(const std::string& line, DumpLine& read, std::string& why);

// A dump read whole: the tags of each message, by its message-id's term.
using DumpTags = std::map<std::string, std::vector<std::string>>;
// Throws IndexError for a line that is no dump line, naming name and its
// number.
DumpTags read_dump(std::istream& in, const std::string& name);

// Gives the messages of dump their tags in db (of the Maildir root), as
// restore_tags does, committing each batch and at the end. With
// files_flags (and rules.sync_flags) the flag tags are the files' own
// rather than the dump's, and no file is renamed.
TagRun give_tags(Xapian::WritableDatabase& db, const std::string& root, const DumpTags& dump,
                 const TagRules& rules, const TagCallbacks& callbacks,
                 const std::atomic<bool>& stop, size_t batch = DefaultTagBatch,
                 bool files_flags = false);

// The metadata key under which a rebuild keeps the old index's tags, as a
// dump after RestoreMark, until it has given them back.
inline constexpr std::string_view RestoreKey = "vek-tags-kept";
inline constexpr std::string_view RestoreMark = "vek dump 1\n";

// Sets the tags of each message of the dump in (every file of it) to
// exactly the dump's, as tag_messages writes them; messages that the dump
// does not name keep theirs. A line that is no dump line is an error that
// names its number, before anything is changed. Throws IndexError.
TagRun restore_tags(const std::string& db, std::istream& in, const std::string& name,
                    const TagRules& rules, const TagCallbacks& callbacks,
                    const std::atomic<bool>& stop, size_t batch = DefaultTagBatch);

} // namespace Vek::Search

#endif /* VEK_TAGGING_HH__ */
