// A thread is walked in rounds: the ids reached so far are looked up as
// message keys (I terms) and as references (L terms), a batch per query, and
// the keys and references of the documents found join the ids to look up,
// until a round finds nothing new. The ids are kept in sets, so each is
// looked up once, and no round depends on the one before but through them.
#include "vek-threads.hh"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#include "vek-compile.hh"
#include "vek-database.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

// What a document links: its message's key and the ids it refers to.
struct Links {
	std::string key;
	std::vector<std::string> references;
};

Links
links_of(const Xapian::Database& db, Xapian::docid docid)
{
	Links links;
	links.key = db.get_document(docid, Xapian::DOC_ASSUME_VALID).get_value(SlotMessage);
	const std::string prefix{PrefixReference};
	auto it = db.termlist_begin(docid);
	for (it.skip_to(prefix); it != db.termlist_end(docid); ++it) {
		std::string term = *it;
		if (term.compare(0, prefix.size(), prefix) != 0)
			break;
		links.references.push_back(term.substr(prefix.size()));
	}
	return links;
}

// links_of from the document's record (record, when given, else read),
// where it names the references unambiguously.
Links
local_links_of(const Xapian::Database& db, Xapian::docid docid, const Record* record)
{
	const auto doc = db.get_document(docid, Xapian::DOC_ASSUME_VALID);
	Record read;
	if (!record && decode_record(doc.get_data(), read))
		record = &read;
	Links links;
	if (!record || !record_references(*record, links.references))
		return links_of(db, docid);
	links.key = doc.get_value(SlotMessage);
	return links;
}

// Whether a piece of References between blanks is an id whole: ASCII atoms
// and dots, one @, as GMime's parser reads an id to its end and never
// holds a blank in it. It keeps one between the words of a local part
// (the first piece then has no @), in a quoted string or a domain literal,
// and in an id it cannot read, taken as it is.
bool
whole_id(std::string_view piece)
{
	const auto at = piece.find('@');
	if (at == std::string_view::npos || piece.find('@', at + 1) != std::string_view::npos)
		return false;
	const auto dot_atoms = [](std::string_view text) {
		if (text.empty() || text.front() == '.' || text.back() == '.' ||
		    text.find("..") != std::string_view::npos)
			return false;
		return std::all_of(text.begin(), text.end(), [](char c) {
			return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~.", c);
		});
	};
	return dot_atoms(piece.substr(0, at)) && dot_atoms(piece.substr(at + 1));
}

// The documents that hold one of terms, in docid order, at most max of
// them, as matches_by_docid gives them: the postings merged.
std::vector<Xapian::docid>
posted_any(const Xapian::Database& db, const std::vector<std::string>& terms, size_t max)
{
	struct Cursor {
		Xapian::PostingIterator at, end;
	};
	std::vector<Cursor> cursors;
	for (const auto& term : terms)
		if (auto at = db.postlist_begin(term); at != db.postlist_end(term))
			cursors.push_back({at, db.postlist_end(term)});
	// The cursor of the smallest docid on top.
	const auto later = [](const Cursor& a, const Cursor& b) { return *a.at > *b.at; };
	std::make_heap(cursors.begin(), cursors.end(), later);
	std::vector<Xapian::docid> docs;
	while (!cursors.empty() && docs.size() < max) {
		std::pop_heap(cursors.begin(), cursors.end(), later);
		Cursor& least = cursors.back();
		if (docs.empty() || docs.back() != *least.at)
			docs.push_back(*least.at);
		if (++least.at == least.end)
			cursors.pop_back();
		else
			std::push_heap(cursors.begin(), cursors.end(), later);
	}
	return docs;
}

// The documents that hold one of ids as their key or refer to it, in
// docid order, at most max of them.
std::vector<Xapian::docid>
holding_any(const Xapian::Database& db, const std::vector<std::string>& ids, size_t max,
            ThreadWalk walk)
{
	std::vector<std::string> terms;
	terms.reserve(ids.size() * 2);
	for (const auto& id : ids) {
		terms.push_back(message_key_term(id));
		terms.push_back(prefixed(PrefixReference, id));
	}
	if (walk == ThreadWalk::Local)
		return posted_any(db, terms, max);
	const auto mset =
		matches_by_docid(db, any_term(terms), static_cast<Xapian::doccount>(max));
	std::vector<Xapian::docid> docs;
	docs.reserve(mset.size());
	for (auto it = mset.begin(); it != mset.end(); ++it)
		docs.push_back(*it);
	return docs;
}

// The key of the message that a reference names.
std::string
key_of_id(const std::string& id)
{
	return message_key(id, {});
}

} // namespace

bool
Vek::Search::record_references(const Record& record, std::vector<std::string>& ids)
{
	ids.clear();
	const auto add = [&](const std::string& id) {
		if (auto term = reference_term(id); term.size() > PrefixReference.size())
			ids.push_back(term.substr(PrefixReference.size()));
	};
	add(record.in_reply_to);
	if (!record.references.empty())
		for (const auto& piece : split(record.references, " ")) {
			if (!whole_id(piece))
				return false;
			add(piece);
		}
	std::sort(ids.begin(), ids.end());
	ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
	return true;
}

Xapian::MSet
Vek::Search::matches_by_docid(const Xapian::Database& db, const Xapian::Query& query,
                              Xapian::doccount max)
{
	Xapian::Enquire enquire{db};
	enquire.set_query(query);
	enquire.set_weighting_scheme(unranked_weight());
	enquire.set_docid_order(Xapian::Enquire::ASCENDING);
	return enquire.get_mset(0, max);
}

Thread
Vek::Search::find_thread(const Xapian::Database& db, Xapian::docid start, ThreadWalk walk,
                         const Record* record)
{
	Thread thread;
	std::unordered_set<Xapian::docid> seen_docs;
	std::unordered_set<std::string> seen_ids;
	std::vector<std::string> pending;
	std::vector<std::string> keys;

	const auto reach = [&](std::string id) {
		if (!id.empty() && seen_ids.insert(id).second)
			pending.push_back(std::move(id));
	};
	const auto take = [&](Xapian::docid docid, const Record* known) {
		if (!seen_docs.insert(docid).second)
			return;
		thread.docs.push_back(docid);
		auto links = walk == ThreadWalk::Local ? local_links_of(db, docid, known)
		                                       : links_of(db, docid);
		if (!links.key.empty())
			keys.push_back(links.key);
		reach(std::move(links.key));
		for (auto& id : links.references)
			reach(std::move(id));
	};

	take(start, record);
	while (!pending.empty() && !thread.cut) {
		const size_t batch = std::min(pending.size(), ThreadLookupBatch);
		const std::vector<std::string> ids(
			pending.end() - static_cast<std::ptrdiff_t>(batch), pending.end());
		pending.resize(pending.size() - batch);
		// Enough to see the bound passed, however many are known already.
		for (const auto docid :
		     holding_any(db, ids, seen_docs.size() + MaxThreadMessages, walk)) {
			if (seen_docs.count(docid))
				continue;
			if (thread.docs.size() == MaxThreadMessages) {
				thread.cut = true;
				break;
			}
			take(docid, nullptr);
		}
	}

	std::sort(thread.docs.begin(), thread.docs.end());
	std::sort(keys.begin(), keys.end());
	keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
	thread.keys = std::move(keys);
	if (!thread.keys.empty())
		thread.id = message_hash(thread.keys.front());
	return thread;
}

std::string
Vek::Search::thread_cut_note(const Thread& thread)
{
	return format("thread %s has more than %zu files; only the first %zu found are taken",
	              thread.id.c_str(), MaxThreadMessages, MaxThreadMessages);
}

const Thread&
ThreadCache::of(Xapian::docid docid, const Record* record)
{
	if (const auto known = of_doc_.find(docid); known != of_doc_.end())
		return threads_[known->second];
	Thread& thread = threads_.emplace_back(find_thread(db_, docid, walk_, record));
	const size_t index = threads_.size() - 1;
	for (const auto doc : thread.docs)
		of_doc_.emplace(doc, index);
	if (thread.cut)
		notes_.push_back(thread_cut_note(thread));
	return thread;
}

const Thread*
ThreadCache::named(std::string_view id)
{
	const std::string term = prefixed(PrefixMessageHash, id);
	const auto it = db_.postlist_begin(term);
	if (it == db_.postlist_end(term))
		return nullptr;
	return &of(*it);
}

std::vector<std::string>
ThreadCache::take_notes()
{
	return std::exchange(notes_, {});
}

std::vector<std::string>
Vek::Search::thread_terms(ThreadCache& cache, const std::string& id)
{
	std::vector<std::string> terms;
	if (const Thread* thread = cache.named(id))
		for (const auto& key : thread->keys)
			terms.push_back(message_key_term(key));
	return terms;
}

Xapian::Query
Vek::Search::widen_to_threads(const Xapian::Query& query, ThreadCache& cache)
{
	const auto& db = cache.db();
	const auto mset = matches_by_docid(db, query, db.get_doccount());
	std::unordered_set<const Thread*> threads;
	std::vector<std::string> terms;
	for (auto it = mset.begin(); it != mset.end(); ++it) {
		const Thread& thread = cache.of(*it);
		if (!threads.insert(&thread).second)
			continue;
		for (const auto& key : thread.keys)
			terms.push_back(message_key_term(key));
		// A document without a key is a thread of its own.
		if (thread.keys.empty())
			for (const auto docid : thread.docs)
				terms.push_back(
					path_term(db.get_document(docid).get_value(SlotPath)));
	}
	if (terms.empty())
		return Xapian::Query{};
	std::sort(terms.begin(), terms.end());
	terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
	return any_term(terms);
}

namespace {

// A node's parent as its record names it: In-Reply-To, else the last of
// References, among the messages of the tree other than itself.
size_t
parent_of(const Record& record, size_t self, const std::map<std::string, size_t>& index_of)
{
	const auto present = [&](const std::string& id) {
		if (id.empty())
			return NoParent;
		const auto it = index_of.find(key_of_id(id));
		return it == index_of.end() || it->second == self ? NoParent : it->second;
	};
	if (const auto parent = present(record.in_reply_to); parent != NoParent)
		return parent;
	const auto references = split(record.references, " ");
	for (auto it = references.rbegin(); it != references.rend(); ++it)
		if (const auto parent = present(*it); parent != NoParent)
			return parent;
	return NoParent;
}

// Makes the oldest message of each loop of parents a root. nodes are
// oldest first, so the first of a loop by index is its oldest. Each node
// is walked up once: a walk ends at a root, at a node walked before, or on
// itself (a loop).
void
break_loops(std::vector<ThreadNode>& nodes)
{
	enum : char { Unseen, OnPath, Done };
	std::vector<char> state(nodes.size(), Unseen);
	std::vector<size_t> path;
	for (size_t start = 0; start != nodes.size(); ++start) {
		path.clear();
		size_t at = start;
		while (at != NoParent && state[at] == Unseen) {
			state[at] = OnPath;
			path.push_back(at);
			at = nodes[at].parent;
		}
		if (at != NoParent && state[at] == OnPath) {
			const auto loop = std::find(path.begin(), path.end(), at);
			nodes[*std::min_element(loop, path.end())].parent = NoParent;
		}
		for (const auto node : path)
			state[node] = Done;
	}
}

} // namespace

std::vector<ThreadNode>
Vek::Search::thread_tree(const Xapian::Database& db, const Thread& thread)
{
	// The messages, each with its files; one without a key is a message
	// of its own.
	std::vector<ThreadNode> nodes;
	std::map<std::string, size_t> by_key;
	for (const auto docid : thread.docs) {
		const Xapian::Document doc = db.get_document(docid);
		std::string key = doc.get_value(SlotMessage);
		const auto known = key.empty() ? by_key.end() : by_key.find(key);
		if (known != by_key.end()) {
			nodes[known->second].docs.push_back(docid);
			continue;
		}
		ThreadNode node;
		if (!decode_record(doc.get_data(), node.record))
			continue;
		node.key = std::move(key);
		node.docs.push_back(docid);
		if (!node.key.empty())
			by_key.emplace(node.key, nodes.size());
		nodes.push_back(std::move(node));
	}
	std::sort(nodes.begin(), nodes.end(), [](const ThreadNode& a, const ThreadNode& b) {
		if (a.record.date != b.record.date)
			return a.record.date < b.record.date;
		if (a.key != b.key)
			return a.key < b.key;
		return a.docs.front() < b.docs.front();
	});
	std::map<std::string, size_t> index_of;
	for (size_t i = 0; i != nodes.size(); ++i)
		if (!nodes[i].key.empty())
			index_of.emplace(nodes[i].key, i);
	for (size_t i = 0; i != nodes.size(); ++i)
		nodes[i].parent = parent_of(nodes[i].record, i, index_of);
	break_loops(nodes);

	// Depth first on a stack, children oldest first.
	std::vector<std::vector<size_t>> children(nodes.size());
	std::vector<size_t> roots;
	for (size_t i = 0; i != nodes.size(); ++i)
		(nodes[i].parent == NoParent ? roots : children[nodes[i].parent]).push_back(i);
	std::vector<size_t> pending(roots.rbegin(), roots.rend());
	std::vector<size_t> placed(nodes.size(), NoParent);
	std::vector<ThreadNode> tree;
	tree.reserve(nodes.size());
	while (!pending.empty()) {
		const size_t at = pending.back();
		pending.pop_back();
		ThreadNode& node = nodes[at];
		if (node.parent != NoParent) {
			node.depth = tree[placed[node.parent]].depth + 1;
			node.parent = placed[node.parent];
		}
		placed[at] = tree.size();
		tree.push_back(std::move(node));
		for (auto child = children[at].rbegin(); child != children[at].rend(); ++child)
			pending.push_back(*child);
	}
	return tree;
}
