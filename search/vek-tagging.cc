// The writer of tags. The documents to change are listed first, from the
// database as it is, then changed and committed a batch at a time, so that
// a commit holds each message's change whole.
#include "vek-tagging.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <glib.h>

#include "vek-document.hh"
#include "vek-index-state.hh"
#include "vek-index-store.hh"
#include "vek-indexer.hh"
#include "vek-maildir.hh"
#include "vek-message.hh"
#include "vek-record.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

namespace {

// The mark between the tags and the message of a dump line.
constexpr std::string_view DumpMark = " -- id:";

// The index's own Maildir: what its paths are below.
std::string
maildir_of(const Xapian::Database& db)
{
	return db.get_metadata(std::string{MaildirKey});
}

// Gives doc (a sketch of a document, document_change's) the tags tags, its
// file renamed first where its flags must follow. A rename within a folder
// changes values and the record alone (vek-schema.hh), which costs Xapian
// a fraction of a change of terms.
void
retag(Xapian::Document& doc, std::vector<std::string> tags, const std::string& root,
      const TagRules& rules, const TagCallbacks& callbacks, TagRun& run)
{
	Record record;
	if (rules.sync_flags && decode_record(doc.get_data(), record)) {
		const std::string path = path_with_tags(record.path, tags);
		if (path != record.path) {
			const std::string from = root + "/" + record.path, to = root + "/" + path;
			if (std::rename(from.c_str(), to.c_str()) == 0) {
				move_document(doc, {path, record.folder, doc.get_value(SlotStamp),
				                    record.size, 0});
				++run.renamed;
			} else {
				if (callbacks.warning)
					callbacks.warning(from, std::string{"cannot rename for its flags: "} +
					                      g_strerror(errno));
				// The flag tags stay as the file's name says.
				tags = tags_with_flags(std::move(tags), record.path);
			}
		}
	}
	// Unless they change, the record stays as it is, however it was written.
	if (tags != tags_of(doc))
		set_tags(doc, tags);
}

// Refuses an index whose rebuild has not yet given back the tags it kept:
// the run that gives them back would overwrite a change made now, and a
// dump now would lack them.
void
refuse_unfinished_rebuild(const Xapian::Database& db, const std::string& name)
{
	if (!db.get_metadata(std::string{RestoreKey}).empty())
		throw IndexError{name + ": a rebuild has not yet given back the tags it kept; "
		                        "run 'vek index' first"};
}

// The store of db, which must hold an index of this version already.
struct OpenedStore {
	// Opened for reading first, which fails where there is no index: the
	// store would make one.
	explicit OpenedStore(const std::string& db) : probe{db}, store{db, ""}, dir{db}
	{
		const auto schema = store.held().get_metadata(std::string{SchemaKey});
		if (schema != SchemaVersion)
			throw IndexError{db + ": not a database of this version of vek; run 'vek index "
			                      "--rebuild'"};
		refuse_unfinished_rebuild(store.held(), db);
		root = maildir_of(store.held());
		// Read with the lock held: nothing else changes the index now.
		vouched = read_index_state(dir, state) && !state.database.empty() &&
		          state.database == database_stamp(dir);
	}

	// After the run's last commit: an index that a complete run of vek
	// index vouched for is as whole after tags committed on it, so the
	// state follows it, and the next command need not read it through
	// (IndexStore), which takes longer than most tag runs. The state's
	// directories stay the run's: a file renamed for its flags changed
	// them, and the next run of vek index looks.
	void vouch_again()
	{
		state.database = database_stamp(dir);
		if (vouched && !state.database.empty())
			write_index_state(dir, state);
	}

	Xapian::Database probe;
	IndexStore store;
	std::string dir;
	std::string root;
	IndexState state;
	bool vouched{};
};

// Writes the documents' new tags, given by what(docid, document), in
// batches.
template <typename What>
TagRun
write_tags(Xapian::WritableDatabase& db, const std::string& root,
           const std::vector<Xapian::docid>& docids, What&& what, const TagRules& rules,
           const TagCallbacks& callbacks, const std::atomic<bool>& stop, size_t batch)
{
	TagRun run;
	run.matched = docids.size();
	size_t pending = 0;
	for (const auto docid : docids) {
		if (stop) {
			run.interrupted = true;
			break;
		}
		// The document's record, values and terms read once, into the
		// sketch that the change is made on.
		const TermChange change = document_change(
			db.get_document(docid), [&](Xapian::Document& sketch) {
				retag(sketch, what(docid, sketch), root, rules, callbacks, run);
			});
		if (change.empty())
			continue;
		update_document_terms(db, docid, change);
		++run.changed;
		if (callbacks.changed)
			callbacks.changed(run.changed);
		if (++pending == batch) {
			db.commit();
			pending = 0;
		}
	}
	db.commit();
	return run;
}

std::string
escaped_msgid(const std::string& msgid)
{
	std::string out;
	for (const unsigned char c : msgid) {
		if (c <= ' ' || c == 0x7f || c == '%') {
			char hex[4];
			std::snprintf(hex, sizeof hex, "%%%02X", c);
			out += hex;
		} else
			out += static_cast<char>(c);
	}
	return out;
}

bool
unescaped_msgid(std::string_view text, std::string& msgid)
{
	msgid.clear();
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%') {
			msgid += text[i];
			continue;
		}
		if (i + 2 >= text.size() || !g_ascii_isxdigit(text[i + 1]) ||
		    !g_ascii_isxdigit(text[i + 2]))
			return false;
		msgid += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 +
		                           g_ascii_xdigit_value(text[i + 2]));
		i += 2;
	}
	return !msgid.empty();
}

} // namespace

std::vector<std::string>
Vek::Search::changed_tags(std::vector<std::string> tags, const std::vector<std::string>& add,
                          const std::vector<std::string>& remove)
{
	tags.insert(tags.end(), add.begin(), add.end());
	std::sort(tags.begin(), tags.end());
	tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
	tags.erase(std::remove_if(tags.begin(), tags.end(),
	                          [&](const std::string& tag) {
		                          return std::find(remove.begin(), remove.end(), tag) !=
		                                 remove.end();
	                          }),
	           tags.end());
	return tags;
}

// docids and the other files of their messages, in ascending order: tags
// belong to a message, whichever of its files matched.
static std::vector<Xapian::docid>
with_all_files(const Xapian::Database& db, const std::vector<Xapian::docid>& docids)
{
	std::set<Xapian::docid> all{docids.begin(), docids.end()};
	std::set<std::string> keys;
	for (const auto docid : docids)
		if (auto key = db.get_document(docid).get_value(SlotMessage);
		    !key.empty() && keys.insert(key).second) {
			const auto term = message_key_term(key);
			for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it)
				all.insert(*it);
		}
	return {all.begin(), all.end()};
}

TagRun
Vek::Search::tag_messages(const std::string& db, const Xapian::Query& query,
                          const std::vector<std::string>& add,
                          const std::vector<std::string>& remove, const TagRules& rules,
                          const TagCallbacks& callbacks, const std::atomic<bool>& stop, size_t batch)
{
	try {
		OpenedStore opened{db};
		const Xapian::Database& held = opened.store.held();
		Xapian::Enquire enquire{held};
		enquire.set_query(query);
		enquire.set_weighting_scheme(Xapian::BoolWeight{});
		enquire.set_docid_order(Xapian::Enquire::ASCENDING);
		const auto mset = enquire.get_mset(0, held.get_doccount());
		std::vector<Xapian::docid> docids;
		for (auto it = mset.begin(); it != mset.end(); ++it)
			docids.push_back(*it);
		docids = with_all_files(held, docids);
		const TagRun run = write_tags(
			opened.store.main(), opened.root, docids,
			[&](Xapian::docid, const Xapian::Document& doc) {
				return changed_tags(tags_of(doc), add, remove);
			},
			rules, callbacks, stop, batch);
		opened.vouch_again();
		return run;
	} catch (const Xapian::Error& e) {
		throw IndexError{db + ": " + e.get_description()};
	}
}

// What a dump names the message of doc by: its Message-ID; for a message
// without one, the key that the index gave it, which restore finds as it
// finds a Message-ID; in an index of a schema before keys (a rebuild
// dumps it), the key that its file's content gives. "" when the file is
// gone, so that its tags cannot be told from another's.
static std::string
dump_id(const Xapian::Document& doc, const Record& record, const std::string& root)
{
	if (!Vek::utf8_flatten(record.msgid).empty())
		return record.msgid;
	if (std::string key = doc.get_value(SlotMessage); !key.empty())
		return key;
	Message message;
	std::string why;
	if (root.empty() || record.path.empty() ||
	    !read_message(root + "/" + record.path, message, why))
		return {};
	return message_key(message.msgid, message.content_sha1);
}

bool
Vek::Search::dump_tags(const Xapian::Database& db, std::ostream& out)
{
	refuse_unfinished_rebuild(db, "the index");
	const std::string root = db.get_metadata(std::string{MaildirKey});
	std::map<std::string, std::set<std::string>> messages;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		const Xapian::Document doc = db.get_document(*it);
		Record record;
		if (!decode_record(doc.get_data(), record))
			continue;
		const std::string id = dump_id(doc, record, root);
		if (id.empty())
			continue;
		auto& tags = messages[id];
		for (auto& tag : tags_of(doc))
			tags.insert(std::move(tag));
	}
	std::string line;
	for (const auto& [msgid, tags] : messages) {
		line.clear();
		for (const auto& tag : tags)
			line.append(line.empty() ? "+" : " +").append(tag);
		line.append(line.empty() ? DumpMark.substr(1) : DumpMark).append(escaped_msgid(msgid));
		out << line << '\n';
	}
	out.flush();
	return bool(out);
}

bool
Vek::Search::read_dump_line(const std::string& line, DumpLine& read, std::string& why)
{
	read = {};
	std::string_view text{line};
	const auto mark = text.rfind(DumpMark.substr(1));
	if (mark == std::string_view::npos || (mark > 0 && text[mark - 1] != ' ')) {
		why = "no ' -- id:MESSAGE-ID' at its end";
		return false;
	}
	if (!unescaped_msgid(text.substr(mark + DumpMark.size() - 1), read.msgid)) {
		why = "no Message-ID after 'id:', or a '%' not followed by two hex digits";
		return false;
	}
	for (const auto& word : Vek::split(std::string{text.substr(0, mark)}, " ")) {
		if (word.empty())
			continue;
		std::string tag;
		if (word.front() == '+')
			tag = tag_name(word.substr(1), why);
		else
			why = "'" + word + "' is no +TAG";
		if (tag.empty())
			return false;
		read.tags.push_back(std::move(tag));
	}
	std::sort(read.tags.begin(), read.tags.end());
	read.tags.erase(std::unique(read.tags.begin(), read.tags.end()), read.tags.end());
	return true;
}

DumpTags
Vek::Search::read_dump(std::istream& in, const std::string& name)
{
	DumpTags dump;
	std::string line, why;
	for (size_t number = 1; std::getline(in, line); ++number) {
		DumpLine read;
		if (!read_dump_line(line, read, why))
			throw IndexError{name + ":" + std::to_string(number) + ": " + why};
		dump[message_key_term(message_key(read.msgid, {}))] = std::move(read.tags);
	}
	if (in.bad())
		throw IndexError{name + ": cannot be read"};
	return dump;
}

TagRun
Vek::Search::give_tags(Xapian::WritableDatabase& db, const std::string& root, const DumpTags& dump,
                       const TagRules& rules, const TagCallbacks& callbacks,
                       const std::atomic<bool>& stop, size_t batch, bool files_flags)
{
	std::vector<Xapian::docid> docids;
	std::map<Xapian::docid, const std::vector<std::string>*> tags_of_doc;
	for (const auto& [term, tags] : dump)
		for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
			docids.push_back(*it);
			tags_of_doc[*it] = &tags;
		}
	std::sort(docids.begin(), docids.end());
	docids.erase(std::unique(docids.begin(), docids.end()), docids.end());
	return write_tags(
		db, root, docids,
		[&](Xapian::docid docid, const Xapian::Document& doc) {
			const auto& tags = *tags_of_doc.at(docid);
			return files_flags && rules.sync_flags
		                       ? tags_with_flags(tags, doc.get_value(SlotPath))
		                       : tags;
		},
		rules, callbacks, stop, batch);
}

TagRun
Vek::Search::restore_tags(const std::string& db, std::istream& in, const std::string& name,
                          const TagRules& rules, const TagCallbacks& callbacks,
                          const std::atomic<bool>& stop, size_t batch)
{
	// Read whole first: a bad line changes nothing.
	const DumpTags dump = read_dump(in, name);
	try {
		OpenedStore opened{db};
		const TagRun run = give_tags(opened.store.main(), opened.root, dump, rules,
		                             callbacks, stop, batch);
		opened.vouch_again();
		return run;
	} catch (const Xapian::Error& e) {
		throw IndexError{db + ": " + e.get_description()};
	}
}
