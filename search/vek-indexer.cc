// A run has three steps: learn what the database holds (two value streams
// and the skipped files' metadata, no document read), compare it with the
// Maildir's names and status, and then do only the difference. Moves and
// removals need no reading; new and changed files are read and parsed by a
// pool of threads into documents, which one writer adds in the order of
// their paths (so that a run gives the same document ids every time), and
// commits in batches.
#include "vek-indexer.hh"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glib.h>
#include <xapian.h>

#include "vek-config.hh"
#include "vek-document.hh"
#include "vek-index-state.hh"
#include "vek-index-store.hh"
#include "vek-maildir.hh"
#include "vek-message.hh"
#include "vek-schema.hh"
#include "vek-tagging.hh"
#include "vek-tags.hh"
#include "vek-words.hh"

using namespace Vek::Search;

// Metadata key prefix of a file that holds no message: its value is the
// file's stamp and path, so that an unchanged bad file is not read (and
// warned about) again at every run.
static constexpr std::string_view SkippedKey = "vek-skipped:";

// Metadata key of the directory stamps of the last complete run.
static constexpr std::string_view DirsKey = "vek-dirs";
// Metadata key of the folder globs that run left out, one a line: the
// stamps are good for those globs only, since a folder left out is in
// none of them.
static constexpr std::string_view ExcludedKey = "vek-excluded-folders";

// Bytes of mail read per commit at most, whatever the batch size says, so
// that Xapian's buffers stay bounded when the messages are large.
static constexpr uint64_t BatchBytes = 256 * 1024 * 1024;

// Parsed documents waiting for the writer, per reading thread: enough to
// keep every thread busy while the writer commits, few enough that their
// memory is a small multiple of the largest message's.
static constexpr size_t PendingPerThread = 4;

// The stack of a reading thread: GMime's parser recurses once per MIME
// level (bounded by MaxMimeContainers), which fits many times over.
static constexpr size_t ReaderStack = 8 * 1024 * 1024;

// Reading threads at most, whatever the machine has: beyond this the
// writers are the limit.
static constexpr unsigned MaxJobs = 16;

// A large run writes in parts when it reads at least 1/MergeShare as many
// messages as the index holds: the merge rewrites the whole index, at
// about a ninth of the time per message that indexing takes (200,000
// messages: 13 s against 2 minutes), which parallel writers repay well
// before a run reads a quarter of it.
static constexpr size_t MergeShare = 4;

// Writing threads at most: each needs its own buffers of a batch, and the
// merge at the end grows with their number.
static constexpr size_t MaxParts = 4;

namespace {

struct Known {
	Xapian::docid docid;
	std::string stamp;
	bool seen{};
};

struct Skipped {
	std::string key;
	std::string stamp;
	bool seen{};
};

// What the database holds, by path.
struct Holdings {
	std::unordered_map<std::string, Known> files;
	std::unordered_map<std::string, Skipped> skipped;
	// Older documents of a path that has a newer one: a run of an earlier
	// vek, stopped between writing a changed file's new document into a
	// part and committing the removal of its old one, left both.
	std::vector<Xapian::docid> stale;
};

// A file to read: new (docid 0) or changed.
struct ReadJob {
	const MailFile* file;
	Xapian::docid docid;
};

struct Move {
	const MailFile* file;
	Xapian::docid docid;
};

// The difference between the database and the Maildir.
struct Plan {
	std::shared_ptr<const MaildirScan> scan; // which the files point into
	std::vector<Move> moves;
	std::vector<Xapian::docid> removals;
	std::vector<std::string> skipped_gone; // metadata keys
	std::vector<ReadJob> reads;
};

// A read file as the writer takes it.
struct Prepared {
	bool ok{};
	bool unreadable{}; // not ok for a reason that may pass
	Xapian::Document doc;
	std::string why;  // skipped: the reason; ok: trouble, if any
	uint64_t bytes{}; // the memory the document stands for (document_bytes)
};

// What a run leaves for the next besides the index: the directories of
// the files that it could not read, which the next run reads again.
struct Retries {
	std::unordered_set<std::string> dirs;
};

} // namespace

static std::string
value_of(std::string_view stamp, std::string_view path)
{
	return std::string{stamp}.append("\n").append(path);
}

static Holdings
load_holdings(const Xapian::Database& db)
{
	Holdings holdings;
	std::vector<std::pair<Xapian::docid, std::string>> stamps;
	for (auto it = db.valuestream_begin(SlotStamp); it != db.valuestream_end(SlotStamp); ++it)
		stamps.emplace_back(it.get_docid(), *it);
	size_t i = 0;
	holdings.files.reserve(stamps.size());
	for (auto it = db.valuestream_begin(SlotPath); it != db.valuestream_end(SlotPath); ++it) {
		while (i < stamps.size() && stamps[i].first < it.get_docid())
			++i;
		const bool has_stamp = i < stamps.size() && stamps[i].first == it.get_docid();
		Known known{it.get_docid(), has_stamp ? stamps[i].second : ""};
		const auto [at, added] = holdings.files.emplace(*it, known);
		if (!added) {
			// Document ids grow: the one seen last is the newest.
			holdings.stale.push_back(at->second.docid);
			at->second = std::move(known);
		}
	}
	for (auto it = db.metadata_keys_begin(std::string{SkippedKey});
	     it != db.metadata_keys_end(std::string{SkippedKey}); ++it) {
		const std::string value = db.get_metadata(*it);
		const auto nl = value.find('\n');
		if (nl != std::string::npos)
			holdings.skipped.emplace(value.substr(nl + 1),
			                         Skipped{*it, value.substr(0, nl)});
	}
	return holdings;
}

// A new file whose unique name and stamp match a vanished one's is that
// file renamed (flags changed) or moved to another folder; one whose unique
// name alone matches is that file moved and changed, read anew into the
// vanished one's document. Either way the move is one change of one
// document, so that no commit holds it twice or not at all.
static void
find_moves(std::vector<const MailFile*>& fresh, Holdings& holdings, Plan& plan)
{
	std::unordered_multimap<std::string, std::pair<const std::string*, Known*>> vanished;
	std::unordered_multimap<std::string_view, Known*> vanished_names;
	for (auto& [path, known] : holdings.files)
		if (!known.seen) {
			vanished.emplace(std::string{unique_name(path)} + '\n' + known.stamp,
			                 std::make_pair(&path, &known));
			vanished_names.emplace(unique_name(path), &known);
		}
	std::vector<const MailFile*> unmatched;
	for (const MailFile* file : fresh) {
		const auto it = vanished.find(std::string{unique_name(file->path)} + '\n' + file->stamp);
		if (it == vanished.end()) {
			unmatched.push_back(file);
			continue;
		}
		it->second.second->seen = true;
		plan.moves.push_back({file, it->second.second->docid});
		vanished.erase(it);
	}
	fresh.clear();
	for (const MailFile* file : unmatched) {
		auto [at, end] = vanished_names.equal_range(unique_name(file->path));
		while (at != end && at->second->seen)
			++at;
		if (at == end) {
			fresh.push_back(file);
			continue;
		}
		at->second->seen = true;
		plan.reads.push_back({file, at->second->docid});
	}
}

// Whether the file at path lies where the scan read nothing, so that it is
// as the index knows it.
static bool
kept_unread(const MaildirScan& scan, const std::unordered_set<std::string_view>& unread_dirs,
            std::string_view path)
{
	if (unread_dirs.count(dir_of(path)))
		return true;
	return std::any_of(scan.unread_trees.begin(), scan.unread_trees.end(),
	                   [&](const std::string& tree) {
		                   return tree.empty() || (path.size() > tree.size() &&
		                                           path.compare(0, tree.size(), tree) == 0 &&
		                                           path[tree.size()] == '/');
	                   });
}

// Marks the known files of the directories that the scan did not read as
// seen and unchanged.
static void
keep_unread(const MaildirScan& scan, Holdings& holdings, IndexStats& stats)
{
	const std::unordered_set<std::string_view> unread_dirs(scan.unread_dirs.begin(),
	                                                       scan.unread_dirs.end());
	if (unread_dirs.empty() && scan.unread_trees.empty())
		return;
	auto keep = [&](const std::string& path, bool& seen) {
		if (!seen && kept_unread(scan, unread_dirs, path)) {
			seen = true;
			++stats.unchanged;
			++stats.files;
		}
	};
	for (auto& [path, known] : holdings.files)
		keep(path, known.seen);
	for (auto& [path, skipped] : holdings.skipped)
		keep(path, skipped.seen);
}

// The files that the scan listed twice in one folder under one unique
// name and that are gone by now: a mail reader renamed them while the scan
// read (new/ to cur/, a flag changed), and the other name is the one that
// holds.
static std::unordered_set<std::string_view>
listed_but_gone(const MaildirScan& scan, const std::string& root)
{
	const auto key = [](const MailFile& file) {
		return file.folder + '\n' + std::string{unique_name(file.path)};
	};
	std::unordered_map<std::string, size_t> listed;
	for (const auto& file : scan.files)
		++listed[key(file)];
	std::unordered_set<std::string_view> gone;
	for (const auto& file : scan.files) {
		struct stat st {};
		if (listed[key(file)] > 1 && lstat((root + "/" + file.path).c_str(), &st) != 0 &&
		    errno == ENOENT)
			gone.insert(file.path);
	}
	return gone;
}

// Whether a file that the index knows and the scan did not list may still
// be there under another name: its directory changed during each of its
// reads, the scan listed its unique name in its folder under names gone by
// now, or its folder lists more files of that name now than the scan took. A rename while the scan
// read a directory can hide both names from it. Such a document stays until a run finds it settled,
// and its directory is read again the next time.
class Unseen {
public:
	Unseen(const MaildirScan& scan, const std::string& root,
	       const std::unordered_set<std::string_view>& gone,
	       const std::vector<std::string>& excluded)
		: scan_{scan}, root_{root}, gone_{gone}, excluded_{excluded}
	{
		for (std::string_view path : gone)
			gone_names_.insert(folder_key(path));
	}

	bool kept(const std::string& path, Retries& retries)
	{
		// In a folder left out: not missed, but to leave the index.
		if (!excluded_.empty() && in_excluded_dir(path, excluded_))
			return false;
		const std::string_view dir = dir_of(path);
		const bool kept = std::find(scan_.unsettled.begin(), scan_.unsettled.end(), dir) !=
		                          scan_.unsettled.end() ||
		                  gone_names_.count(folder_key(path)) || listed_now(path);
		if (kept)
			retries.dirs.emplace(dir);
		return kept;
	}

private:
	// The folder of a path below the root: "" for "cur/NAME".
	static std::string_view folder_of(std::string_view path) { return dir_of(dir_of(path)); }

	static std::string folder_key(std::string_view path)
	{
		return std::string{folder_of(path)}.append("\n").append(unique_name(path));
	}

	// Whether the folder of path lists more files of its unique name now
	// than the scan took: one of them is the file that the scan missed.
	bool listed_now(std::string_view path)
	{
		const std::string folder{folder_of(path)};
		auto at = surplus_.find(folder);
		if (at == surplus_.end()) {
			std::unordered_map<std::string, long> surplus;
			for (auto& name : unique_names_in(root_, folder))
				++surplus[std::move(name)];
			for (const char* sub : {"cur/", "new/"}) {
				const std::string prefix = folder.empty() ? sub
				                                          : folder + "/" + sub;
				auto file = std::lower_bound(
					scan_.files.begin(), scan_.files.end(), prefix,
					[](const MailFile& f, const std::string& p) {
						return f.path < p;
					});
				for (; file != scan_.files.end() &&
				       file->path.compare(0, prefix.size(), prefix) == 0;
				     ++file)
					if (dir_of(file->path).size() + 1 == prefix.size() &&
					    !gone_.count(file->path))
						--surplus[std::string{unique_name(file->path)}];
			}
			at = surplus_.emplace(folder, std::move(surplus)).first;
		}
		const auto name = at->second.find(std::string{unique_name(path)});
		return name != at->second.end() && name->second > 0;
	}

	const MaildirScan& scan_;
	const std::string& root_;
	const std::unordered_set<std::string_view>& gone_;
	const std::vector<std::string>& excluded_;
	std::unordered_set<std::string> gone_names_;
	// By folder: how many more files of each unique name it lists now than
	// the scan took.
	std::unordered_map<std::string, std::unordered_map<std::string, long>> surplus_;
};

static Plan
make_plan(const std::shared_ptr<const MaildirScan>& held_scan, const std::string& root,
          const std::vector<std::string>& excluded, Holdings& holdings, IndexStats& stats,
          Retries& retries)
{
	const MaildirScan& scan = *held_scan;
	Plan plan;
	plan.scan = held_scan;
	keep_unread(scan, holdings, stats);
	const auto gone = listed_but_gone(scan, root);
	std::vector<const MailFile*> fresh;
	for (const auto& file : scan.files) {
		if (gone.count(file.path)) {
			--stats.files;
			continue;
		}
		if (const auto skipped = holdings.skipped.find(file.path);
		    skipped != holdings.skipped.end()) {
			skipped->second.seen = true;
			if (skipped->second.stamp == file.stamp) {
				++stats.unchanged;
				continue;
			}
		}
		const auto known = holdings.files.find(file.path);
		if (known == holdings.files.end()) {
			fresh.push_back(&file);
		} else {
			known->second.seen = true;
			if (known->second.stamp == file.stamp)
				++stats.unchanged;
			else
				plan.reads.push_back({&file, known->second.docid});
		}
	}
	find_moves(fresh, holdings, plan);
	Unseen unseen{scan, root, gone, excluded};
	for (const MailFile* file : fresh)
		plan.reads.push_back({file, 0});
	std::sort(plan.reads.begin(), plan.reads.end(), [](const ReadJob& a, const ReadJob& b) {
		return a.file->path < b.file->path;
	});
	for (const auto& [path, known] : holdings.files) {
		if (known.seen)
			continue;
		if (unseen.kept(path, retries)) {
			++stats.unchanged;
			++stats.files;
		} else
			plan.removals.push_back(known.docid);
	}
	plan.removals.insert(plan.removals.end(), holdings.stale.begin(), holdings.stale.end());
	for (const auto& [path, skipped] : holdings.skipped)
		if (!skipped.seen)
			plan.skipped_gone.push_back(skipped.key);
	return plan;
}

// The database's writes, committed every batch documents or BatchBytes.
class Writer {
public:
	Writer(Xapian::WritableDatabase& db, size_t batch) : db_{db}, batch_{batch} {}

	void add(Xapian::docid docid, const Xapian::Document& doc, uint64_t bytes)
	{
		if (docid) {
			db_.replace_document(docid, doc);
			++replaced_;
		} else
			db_.add_document(doc);
		done(bytes);
	}
	void update(Xapian::docid docid, const TermChange& change)
	{
		update_document_terms(db_, docid, change);
		done(0);
	}
	void remove(Xapian::docid docid)
	{
		db_.delete_document(docid);
		++replaced_;
		done(0);
	}
	void set_metadata(const std::string& key, const std::string& value)
	{
		db_.set_metadata(key, value);
		done(0);
	}
	Xapian::WritableDatabase& database() { return db_; }
	void commit()
	{
		count_replaced(db_, replaced_);
		replaced_ = 0;
		db_.commit();
		pending_ = 0;
		pending_bytes_ = 0;
	}

private:
	void done(uint64_t bytes)
	{
		++pending_;
		pending_bytes_ += bytes;
		if (pending_ >= batch_ || pending_bytes_ >= BatchBytes)
			commit();
	}

	Xapian::WritableDatabase& db_;
	size_t batch_;
	size_t pending_{};
	uint64_t pending_bytes_{};
	uint64_t replaced_{}; // removed or replaced, not yet counted
};

// How often a writer waiting for a document looks whether the run was
// asked to stop: the flag is set in a signal handler, which cannot wake it.
static constexpr std::chrono::milliseconds StopPoll{100};

// Bytes of mail that the readers hold at once, by default: a reader holds
// a few times its message while it parses it, and its document until the
// writer takes it, so that messages larger than a few megabytes wait for
// each other rather than be read by every thread at once.
static constexpr uint64_t DefaultReadBudget = uint64_t{256} << 20;

// The memory that a document of many distinct words stands for, per term:
// about 100 bytes in the document and 300 in Xapian's buffers until the
// commit (a message of a million distinct words, 7 MB, took 390 MB), far
// more than its file.
static constexpr uint64_t BytesPerTerm = 400;

// What a read document costs the readers' budget and the writer's batch:
// its file, or its terms where they weigh more.
static uint64_t
document_bytes(const MailFile& file, const Xapian::Document& doc)
{
	return std::max<uint64_t>(file.size, uint64_t{doc.termlist_count()} * BytesPerTerm);
}

// A document of fewer terms' worth counts in the writer's batch as its
// file: a batch of typical mail is bounded by its count (2,000 messages of
// some thousand terms), and committing by their terms' weight took 60% more
// time for no less memory.
static constexpr uint64_t LargeDocumentBytes = uint64_t{16} << 20;

// What a document counts in the writer's batch: its weight (bytes) when
// that is large, so that Xapian's buffers of a few documents of many
// distinct words are committed before they take gigabytes.
static uint64_t
batch_bytes(const MailFile& file, uint64_t bytes)
{
	return bytes >= LargeDocumentBytes ? bytes : file.size;
}

// What the readers may hold: $VEK_MAX_MESSAGE_SIZE and $VEK_READ_MEMORY,
// else the defaults.
struct ReadLimits {
	uint64_t max_message{DefaultMaxMessageBytes};
	uint64_t budget{DefaultReadBudget};
};

static ReadLimits
read_limits()
{
	ReadLimits limits;
	auto take = [](const char* name, uint64_t max, uint64_t& value) {
		const char* text = g_getenv(name);
		if (text && (!parse_byte_count(text, max, value) || value == 0))
			throw IndexError{std::string{"$"} + name + " is a size from 1 to " +
			                 byte_count_text(max) +
			                 " (a number of bytes, or with k, m or g), not '" + text +
			                 "'"};
	};
	take("VEK_MAX_MESSAGE_SIZE", MaxMessageBytesLimit, limits.max_message);
	take("VEK_READ_MEMORY", UINT64_MAX >> 30, limits.budget);
	return limits;
}

// Threads that read and parse the jobs, in any order, and hand the
// documents back in the jobs' order, at most a window of them ahead of the
// writer. A run that stops does not wait for a reader busy with a large
// message: the readers hold what they use (the scan, the jobs, the slots)
// and end by themselves.
class ReadPool {
public:
	ReadPool(std::shared_ptr<const MaildirScan> scan, const std::string& root,
	         const std::vector<ReadJob>& jobs, unsigned threads, const std::string& stems,
	         const std::atomic<bool>& stop)
		: stop_{stop}, shared_{std::make_shared<Shared>(
				       std::move(scan), root, jobs,
				       std::max<size_t>(1, threads * PendingPerThread),
				       read_limits(), stems)}
	{
		pthread_attr_t attr;
		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, ReaderStack);
		for (unsigned i = 0; i < threads; ++i) {
			auto* held = new std::shared_ptr<Shared>{shared_};
			pthread_t thread;
			if (pthread_create(&thread, &attr, &ReadPool::run, held) == 0)
				threads_.push_back(thread);
			else
				delete held;
		}
		pthread_attr_destroy(&attr);
		if (threads_.empty())
			throw IndexError{"cannot start a thread to read mail"};
	}
	ReadPool(const ReadPool&) = delete;
	~ReadPool()
	{
		{
			const std::lock_guard lock{shared_->mutex};
			shared_->quit = true;
		}
		shared_->space.notify_all();
		for (auto thread : threads_) {
			if (stop_)
				pthread_detach(thread);
			else
				pthread_join(thread, nullptr);
		}
	}

	// The document of the next job in order; waits for it, or until stop
	// is set: then nothing. A pool stopped is left to its readers.
	std::optional<Prepared> take()
	{
		Shared& s = *shared_;
		std::unique_lock lock{s.mutex};
		auto& slot = s.slots[s.taken % s.slots.size()];
		while (!slot.has_value()) {
			if (stop_)
				return std::nullopt;
			s.ready.wait_for(lock, StopPoll);
		}
		Prepared prepared = std::move(*slot);
		slot.reset();
		s.in_use -= std::max(prepared.bytes, s.cost(s.taken));
		++s.taken;
		lock.unlock();
		s.space.notify_all(); // a slot and some budget are free
		return prepared;
	}

private:
	struct Shared {
		Shared(std::shared_ptr<const MaildirScan> scan_, const std::string& root_,
		       const std::vector<ReadJob>& jobs_, size_t slots_, ReadLimits limits_,
		       const std::string& stems_)
			: scan{std::move(scan_)}, root{root_}, jobs{jobs_},
			  slots(slots_), limits{limits_}, stems{stems_}
		{
		}

		// The budget a job takes from its read until the writer takes its
		// document: its file's size; nothing for a file that is not read.
		uint64_t cost(size_t index) const
		{
			const uint64_t size = jobs[index].file->size;
			return size <= limits.max_message ? size : 0;
		}

		// A message larger than the whole budget is read alone.
		bool fits(uint64_t bytes) const
		{
			return in_use == 0 || in_use + bytes <= limits.budget;
		}

		void work()
		{
			for (;;) {
				size_t index;
				{
					std::unique_lock lock{mutex};
					// Jobs are claimed, and their budget spent, in order, so
					// that a large message waits only for those before it.
					space.wait(lock, [&] {
						return quit || claimed == jobs.size() ||
						       (claimed < taken + slots.size() &&
						        fits(cost(claimed)));
					});
					if (quit || claimed == jobs.size())
						return;
					in_use += cost(claimed);
					index = claimed++;
				}
				Prepared prepared = prepare(*jobs[index].file);
				{
					// The document may weigh more than its file: the
					// readers after it wait for that too.
					const std::lock_guard lock{mutex};
					in_use += prepared.bytes -
					          std::min(prepared.bytes, cost(index));
					slots[index % slots.size()] = std::move(prepared);
				}
				ready.notify_one(); // only the writer waits for a slot to fill
			}
		}

		Prepared prepare(const MailFile& file) const
		{
			Prepared prepared;
			try {
				Message message;
				prepared.ok = read_message(root + "/" + file.path, message,
				                           prepared.why, limits.max_message);
				prepared.unreadable = message.unreadable;
				if (prepared.ok) {
					prepared.doc = make_document(file, message, stems);
					prepared.why = std::move(message.trouble);
					prepared.bytes = document_bytes(file, prepared.doc);
				}
			} catch (const std::exception& e) {
				prepared.ok = false;
				prepared.why = e.what();
			}
			return prepared;
		}

		const std::shared_ptr<const MaildirScan> scan; // what the jobs point into
		const std::string root;
		const std::vector<ReadJob> jobs;
		std::vector<std::optional<Prepared>> slots;
		const ReadLimits limits;
		const std::string stems; // the stem language of the documents
		std::mutex mutex;
		std::condition_variable ready, space;
		size_t claimed{};
		size_t taken{};
		uint64_t in_use{}; // bytes of the jobs claimed and not taken
		bool quit{};
	};

	static void* run(void* held)
	{
		const std::unique_ptr<std::shared_ptr<Shared>> shared{
			static_cast<std::shared_ptr<Shared>*>(held)};
		(*shared)->work();
		return nullptr;
	}

	const std::atomic<bool>& stop_;
	std::shared_ptr<Shared> shared_;
	std::vector<pthread_t> threads_;
};

// The stem language of the index: the one asked for, written down while
// the index holds no message; else the one it holds, which no run changes,
// since the stems of every message would have to change with it.
static std::string
check_stems(IndexStore& store, const IndexOptions& options)
{
	const Xapian::Database& held = store.held();
	const std::string holds = held.get_metadata(std::string{StemKey});
	if (held.get_doccount() == 0) {
		const std::string wanted = !options.stem.empty() ? options.stem
		                           : !holds.empty()      ? holds
		                                                 : DefaultStemLanguage;
		if (wanted != holds) {
			store.main().set_metadata(std::string{StemKey}, wanted);
			store.main().commit();
		}
		return wanted;
	}
	const std::string language = holds.empty() ? DefaultStemLanguage : holds;
	if (!options.stem.empty() && options.stem != language)
		throw IndexError{options.db + ": holds the stems of " + language + ", not " +
		                 options.stem + "; index into a new --db for those"};
	return language;
}

// Makes a new database this version's, or checks that an old one is and
// that it indexes this Maildir; the stem language of the run.
static std::string
check_database(IndexStore& store, const IndexOptions& options)
{
	const Xapian::Database& held = store.held();
	const std::string schema = held.get_metadata(std::string{SchemaKey});
	const std::string maildir = held.get_metadata(std::string{MaildirKey});
	if (schema.empty() && held.get_doccount() == 0) {
		Xapian::WritableDatabase& db = store.main();
		db.set_metadata(std::string{SchemaKey}, std::string{SchemaVersion});
		db.set_metadata(std::string{MaildirKey}, options.maildir);
		db.commit();
		return check_stems(store, options);
	}
	if (schema != SchemaVersion)
		throw IndexError{options.db + ": not a database of this version of vek; "
		                              "'vek index --rebuild' makes it anew, its tags kept"};
	if (maildir != options.maildir)
		throw IndexError{options.db + ": indexes the Maildir " + maildir + ", not " +
		                 options.maildir + "; give another --db or remove it"};
	return check_stems(store, options);
}

static unsigned
reader_count(unsigned jobs)
{
	return std::min(MaxJobs, jobs ? jobs : std::max(1u, g_get_num_processors()));
}

// The terms of doc that a change of its file or its tags may touch.
static bool
changed_by_file(std::string_view term)
{
	for (auto prefix : {PrefixPath, PrefixMaildir, PrefixTag})
		if (term.compare(0, prefix.size(), prefix) == 0)
			return true;
	return false;
}

TermChange
Vek::Search::document_change(const Xapian::Document& doc,
                             const std::function<void(Xapian::Document&)>& edit)
{
	std::vector<std::string> before;
	Xapian::Document sketch;
	for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it)
		if (std::string term = *it; changed_by_file(term)) {
			sketch.add_term(term);
			before.push_back(std::move(term));
		}
	std::map<Xapian::valueno, std::string> values;
	for (auto it = doc.values_begin(); it != doc.values_end(); ++it) {
		values[it.get_valueno()] = *it;
		sketch.add_value(it.get_valueno(), *it);
	}
	const std::string data = doc.get_data();
	sketch.set_data(data);
	edit(sketch);

	TermChange change;
	std::vector<std::string> after;
	for (auto it = sketch.termlist_begin(); it != sketch.termlist_end(); ++it)
		after.push_back(*it);
	// Both sorted, as term lists are.
	std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
	                    std::back_inserter(change.remove));
	std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
	                    std::back_inserter(change.add));
	std::map<Xapian::valueno, std::string> changed;
	for (const auto& [slot, value] : values)
		changed[slot];
	for (auto it = sketch.values_begin(); it != sketch.values_end(); ++it)
		changed[it.get_valueno()] = *it;
	for (auto& [slot, value] : changed)
		if (const auto was = values.find(slot); was == values.end() || was->second != value)
			change.values.emplace_back(slot, std::move(value));
	if (std::string record = sketch.get_data(); record != data)
		change.record = std::move(record);
	return change;
}

TermChange
Vek::Search::move_change(const Xapian::Document& doc, const MailFile& file, bool sync_flags)
{
	return document_change(doc, [&](Xapian::Document& sketch) {
		move_document(sketch, file);
		if (sync_flags)
			set_tags(sketch, tags_with_flags(tags_of(sketch), file.path));
	});
}

// Whether doc has term, read from its term list without loading the rest.
static bool
has_term(const Xapian::Document& doc, const std::string& term)
{
	auto it = doc.termlist_begin();
	it.skip_to(term);
	return it != doc.termlist_end() && *it == term;
}

void
Vek::Search::update_document_terms(Xapian::WritableDatabase& db, Xapian::docid docid,
                                   const TermChange& change)
{
	// A document of db changed in place: Xapian writes its changed terms,
	// values and data, and leaves the positions of the others where they
	// are. Its terms are not looked at unless some change: Xapian reads all
	// their positions then.
	Xapian::Document doc = db.get_document(docid);
	for (const auto& term : change.remove)
		if (has_term(doc, term))
			doc.remove_term(term);
	for (const auto& term : change.add)
		if (!has_term(doc, term))
			doc.add_term(term);
	for (const auto& [slot, value] : change.values) {
		if (value.empty())
			doc.remove_value(slot);
		else
			doc.add_value(slot, value);
	}
	if (change.record)
		doc.set_data(*change.record);
	db.replace_document(docid, doc);
}

// Moves and the skipped files that are gone: no file is read.
static void
apply_renames(Xapian::WritableDatabase& db, Writer& writer, const Plan& plan, const TagRules& rules,
              const std::atomic<bool>& stop, IndexStats& stats)
{
	for (const auto& move : plan.moves) {
		if (stop) {
			stats.interrupted = true;
			return;
		}
		writer.update(move.docid, move_change(db.get_document(move.docid), *move.file,
		                                      rules.sync_flags));
		++stats.moved;
	}
	for (const auto& key : plan.skipped_gone)
		writer.set_metadata(key, "");
}

// The documents of vanished files, removed after the reads: a message that
// a mail program moved under a new name is a new file whose tags are those
// of its vanished one (held_message_tags), and a run stopped between the
// two leaves both rather than neither.
static void
apply_removals(Writer& writer, const Plan& plan, const std::atomic<bool>& stop, IndexStats& stats)
{
	if (stop) {
		stats.interrupted = true;
		return;
	}
	for (auto docid : plan.removals) {
		writer.remove(docid);
		++stats.removed;
	}
}

// Files of a message whose tags a new file of it takes, at most: vek tag
// gives a tag to every file of a message, so that one would do; a few more
// let a file that an earlier vek left behind not decide alone, and a
// message of thousands of identical copies costs no more.
static constexpr size_t MaxTagSources = 8;

// The tags of doc's message as db holds them, the tags of all its files
// (up to MaxTagSources of them); nothing when db holds no file of it. db is
// the main database, never a part being written, whose documents this run
// gave new.tags or these same tags.
static std::optional<std::vector<std::string>>
held_message_tags(const Xapian::Database& db, const Xapian::Document& doc)
{
	const std::string key = doc.get_value(SlotMessage);
	if (key.empty())
		return std::nullopt;
	const std::string term = message_key_term(key);
	std::optional<std::vector<std::string>> tags;
	size_t files = 0;
	for (auto it = db.postlist_begin(term);
	     it != db.postlist_end(term) && files < MaxTagSources; ++it, ++files) {
		auto held = tags_of(db.get_document(*it, Xapian::DOC_ASSUME_VALID));
		if (!tags)
			tags.emplace();
		tags->insert(tags->end(), std::make_move_iterator(held.begin()),
		             std::make_move_iterator(held.end()));
	}
	if (tags) {
		std::sort(tags->begin(), tags->end());
		tags->erase(std::unique(tags->begin(), tags->end()), tags->end());
	}
	return tags;
}

// Where a read document goes: replacing the document replaced (0 for
// none).
using DocSink = std::function<void(Xapian::docid replaced, Xapian::Document& doc, uint64_t bytes)>;

// Writes what a read gave: the document, or the file's note as skipped. A
// file that could not be read is left as the index knows it (a document it
// had stays), and its directory is read again by the next run, which tries
// it again: a reason that may pass loses no mail.
static void
write_read(Writer& writer, const DocSink& sink, const ReadJob& job, Prepared& prepared,
           const TagRules& rules, const IndexCallbacks& callbacks, IndexStats& stats,
           Retries& retries)
{
	const MailFile& file = *job.file;
	const std::string skip_key = path_key(SkippedKey, file.path);
	if (prepared.unreadable) {
		++stats.skipped;
		if (callbacks.warning)
			callbacks.warning(file.path, "not read: " + prepared.why +
			                                     "; tried again at the next run");
		retries.dirs.emplace(dir_of(file.path));
		return;
	}
	if (!prepared.ok) {
		++stats.skipped;
		if (callbacks.warning)
			callbacks.warning(file.path, "skipped: " + prepared.why);
		if (job.docid)
			writer.remove(job.docid);
		writer.set_metadata(skip_key, value_of(file.stamp, file.path));
		return;
	}
	if (!prepared.why.empty()) {
		++stats.troubled;
		if (callbacks.warning)
			callbacks.warning(file.path, prepared.why);
	}
	++(job.docid ? stats.updated : stats.added);
	// The tags are the user's: a changed file keeps those of its document,
	// a new file of a message the index holds takes the message's; the
	// flag tags, where they follow the flags, are the file's own.
	auto tags = job.docid ? tags_of(writer.database().get_document(job.docid))
	                      : held_message_tags(writer.database(), prepared.doc)
	                                .value_or(rules.new_tags);
	set_tags(prepared.doc,
	         rules.sync_flags ? tags_with_flags(std::move(tags), file.path) : tags);
	sink(job.docid, prepared.doc, batch_bytes(file, prepared.bytes));
}

static void
apply_reads(const IndexOptions& options, Writer& writer, const DocSink& sink, const Plan& plan,
            const TagRules& rules, const IndexCallbacks& callbacks, const std::atomic<bool>& stop,
            IndexStats& stats, const Holdings& holdings, Retries& retries)
{
	if (plan.reads.empty())
		return;
	ReadPool pool{plan.scan,    options.maildir,
	              plan.reads,   reader_count(options.jobs),
	              options.stem, stop};
	IndexProgress progress{0, plan.reads.size()};
	for (const auto& job : plan.reads) {
		std::optional<Prepared> taken;
		if (stop || !(taken = pool.take())) {
			stats.interrupted = true;
			return;
		}
		Prepared& prepared = *taken;
		if (holdings.skipped.count(job.file->path) && prepared.ok)
			writer.set_metadata(path_key(SkippedKey, job.file->path), "");
		write_read(writer, sink, job, prepared, rules, callbacks, stats, retries);
		++progress.done;
		if (callbacks.progress)
			callbacks.progress(progress);
	}
}

// Threads that each add the documents of one part of a large run to a
// database of its own, committing in batches: Xapian takes one writer per
// database, and adding a document is most of the work of indexing. A
// document goes to the part with the least waiting, so that a part that
// commits holds up nobody.
class PartWriters {
public:
	// name: the index's, for messages.
	PartWriters(const std::string& name, const std::vector<std::string>& paths, size_t batch)
	    : name_{name}, parts_(paths.size())
	{
		for (size_t i = 0; i < paths.size(); ++i)
			parts_[i].thread = std::thread{&PartWriters::write, this, std::ref(parts_[i]),
			                               paths[i], batch};
	}
	PartWriters(const PartWriters&) = delete;
	~PartWriters()
	{
		close();
	}

	// Hands doc to the part with the shortest queue; waits while all are
	// full.
	void add(Xapian::Document& doc, uint64_t bytes)
	{
		std::unique_lock lock{mutex_};
		Part* part = nullptr;
		space_.wait(lock, [&] {
			part = &*std::min_element(parts_.begin(), parts_.end(), [](const Part& a, const Part& b) {
				return a.queue.size() < b.queue.size();
			});
			return !failure_.empty() || part->queue.size() < QueuedPerPart;
		});
		if (!failure_.empty())
			throw IndexError{failure_};
		part->queue.emplace_back(std::move(doc), bytes);
		lock.unlock();
		part->ready.notify_one();
	}

	// Waits until every part has committed all it was given.
	void finish()
	{
		close();
		const std::lock_guard lock{mutex_};
		if (!failure_.empty())
			throw IndexError{failure_};
	}

private:
	// Documents waiting for a part's writer: enough to go on with the
	// other parts through a commit, few enough to hold little memory.
	static constexpr size_t QueuedPerPart = 64;

	struct Part {
		std::deque<std::pair<Xapian::Document, uint64_t>> queue;
		std::condition_variable ready;
		std::thread thread;
	};

	void close()
	{
		{
			const std::lock_guard lock{mutex_};
			closed_ = true;
		}
		for (auto& part : parts_)
			part.ready.notify_one();
		for (auto& part : parts_)
			if (part.thread.joinable())
				part.thread.join();
	}

	void fail(const std::string& what)
	{
		{
			const std::lock_guard lock{mutex_};
			if (failure_.empty())
				failure_ = what;
		}
		space_.notify_all();
	}

	// The thread of one part. After a failure it takes and drops what
	// comes, so that the run can stop without waiting on it.
	void write(Part& part, const std::string& path, size_t batch)
	{
		std::optional<Xapian::WritableDatabase> db;
		std::optional<Writer> writer;
		try {
			db.emplace(path, Xapian::DB_OPEN);
			writer.emplace(*db, batch);
		} catch (const Xapian::Error& e) {
			fail(name_ + ": " + e.get_description());
		}
		for (;;) {
			std::unique_lock lock{mutex_};
			part.ready.wait(lock, [&] { return closed_ || !part.queue.empty(); });
			if (part.queue.empty())
				break;
			auto [doc, bytes] = std::move(part.queue.front());
			part.queue.pop_front();
			lock.unlock();
			space_.notify_one();
			try {
				if (writer)
					writer->add(0, doc, bytes);
			} catch (const Xapian::Error& e) {
				fail(name_ + ": " + e.get_description());
				writer.reset();
			}
		}
		try {
			if (writer)
				writer->commit();
		} catch (const Xapian::Error& e) {
			fail(name_ + ": " + e.get_description());
		}
	}

	const std::string name_;
	std::vector<Part> parts_;
	std::mutex mutex_;
	std::condition_variable space_;
	bool closed_{};
	std::string failure_;
};

// Part writers for a run: a third of the cores (the rest read and parse),
// at most MaxParts.
static size_t
part_count()
{
	return std::clamp<size_t>(g_get_num_processors() / 3, 1, MaxParts);
}

// The message files that the database knows: its documents and the
// skipped files.
static size_t
files_held(const Xapian::Database& db)
{
	size_t files = db.get_doccount();
	for (auto it = db.metadata_keys_begin(std::string{SkippedKey});
	     it != db.metadata_keys_end(std::string{SkippedKey}); ++it)
		++files;
	return files;
}

// Leaves the state that lets the next run over an unchanged Maildir answer
// without opening the database, unless it is there already; dirs are the
// stamps that the database now holds. Without it the next run only takes
// longer, so a failure to write it fails nothing.
static void
vouch_for(const IndexOptions& options, const Xapian::Database& db, const DirStamps& dirs)
{
	// The launcher's scan leaves no folder out.
	if (!options.exclude_folders.empty())
		return;
	const IndexState state{options.maildir, files_held(db), dirs, database_stamp(options.db)};
	if (!index_state_holds(options.db, state))
		write_index_state(options.db, state);
}

// The index made anew, the tags of the old one kept in its metadata until
// the run gives them back; what a stopped rebuild kept stays kept.
static void
start_anew(IndexStore& store, const IndexOptions& options)
{
	const Xapian::Database& held = store.held();
	const std::string maildir = held.get_metadata(std::string{MaildirKey});
	if (!maildir.empty() && maildir != options.maildir)
		throw IndexError{options.db + ": indexes the Maildir " + maildir + ", not " +
		                 options.maildir + "; give another --db or remove it"};
	std::string kept = held.get_metadata(std::string{RestoreKey});
	// An index of the schemas before tags has none to keep: new mail's
	// tags are then the messages' own.
	if (kept.empty() && holds_tags(held)) {
		std::ostringstream dump;
		dump_tags(held, dump);
		kept = std::string{RestoreMark} + dump.str();
	}
	store.start_anew({{std::string{SchemaKey}, std::string{SchemaVersion}},
	                  {std::string{MaildirKey}, options.maildir},
	                  // Kept unless the run asks for another.
	                  {std::string{StemKey}, held.get_metadata(std::string{StemKey})},
	                  {std::string{RestoreKey}, kept}});
}

// Gives back the tags that a rebuild kept, once the index holds every
// file; false when stopped first, which leaves them kept for the next run.
static bool
restore_kept(IndexStore& store, const IndexOptions& options, const std::atomic<bool>& stop)
{
	const std::string kept = store.held().get_metadata(std::string{RestoreKey});
	if (kept.empty())
		return true;
	std::istringstream in{kept.substr(std::min(kept.size(), RestoreMark.size()))};
	const DumpTags dump = read_dump(in, options.db + ": the tags kept by a rebuild");
	Xapian::WritableDatabase& db = store.main();
	const auto run = give_tags(db, options.maildir, dump, tag_rules(), {}, stop,
	                           options.batch ? options.batch : DefaultTagBatch, true);
	if (run.interrupted)
		return false;
	db.set_metadata(std::string{RestoreKey}, "");
	db.commit();
	return true;
}

// Compacts the database of a run that ended well when asked to, or when
// the run left it wasteful and the disk has room: in this process, so that the user who waits
// is the one whose run made the waste, and the lock stays the run's, so
// that the next run is not refused for a compaction left behind.
static void
compact_if_due(IndexStore& store, bool asked, const IndexCallbacks& callbacks,
               const IndexStats& stats)
{
	// Without room, a later run compacts once there is.
	if (stats.interrupted || !(asked || (store.wasteful() && store.room_to_merge())))
		return;
	if (callbacks.progress) {
		IndexProgress progress;
		progress.compacting = true;
		callbacks.progress(progress);
	}
	store.merge();
}

IndexStats
Vek::Search::index_maildir(const IndexOptions& options, const IndexCallbacks& callbacks,
                           const std::atomic<bool>& stop)
{
	IndexStats stats;
	// A mistyped path, or a Maildir whose disk is not mounted: indexing it
	// would bind a new database to it, or empty the index.
	const auto refuse_empty = [&](const MaildirScan& scan) {
		if (scan.folders == 0)
			throw IndexError{options.maildir +
			                 ": no folder with cur/ and new/ in it or below it; "
			                 "nothing was changed"};
	};
	try {
		// A scan made against no stamps or those given, kept for the run
		// when the database holds the same: each directory is read once.
		std::shared_ptr<const MaildirScan> early;
		DirStamps early_against;
		if (options.scan && options.scanned_against) {
			early = std::make_shared<const MaildirScan>(*options.scan);
			early_against = *options.scanned_against;
		}
		// Before a new database directory is made.
		if (access(options.db.c_str(), F_OK) != 0 && errno == ENOENT) {
			early = std::make_shared<const MaildirScan>(
				scan_maildir(options.maildir, {}, options.exclude_folders));
			early_against.clear();
			refuse_empty(*early);
		}
		IndexStore store{options.db, options.maildir};
		if (options.rebuild)
			start_anew(store, options);
		const Xapian::Database& held = store.held();
		std::string excluded;
		for (const auto& pattern : options.exclude_folders)
			excluded += pattern + "\n";
		// Other globs than the last run's: every directory is read again,
		// so that a folder no longer left out is found under an unchanged
		// parent.
		const bool same_excluded = held.get_metadata(std::string{ExcludedKey}) == excluded;
		const DirStamps known_dirs = same_excluded ? decode_dir_stamps(held.get_metadata(
								     std::string{DirsKey}))
		                                           : DirStamps{};
		const auto held_scan = early && same_excluded &&
		                                       encode_dir_stamps(early_against) ==
		                                               encode_dir_stamps(known_dirs)
		                               ? early
		                               : std::make_shared<const MaildirScan>(
							 scan_maildir(options.maildir, known_dirs,
		                                                      options.exclude_folders));
		const MaildirScan& scan = *held_scan;
		refuse_empty(scan);
		// The options of this run, its stem language made known.
		IndexOptions run = options;
		run.stem = check_database(store, options);
		stats.folders = scan.folders;
		if (callbacks.warning)
			for (const auto& [path, why] : scan.problems)
				callbacks.warning(path, why);
		if (nothing_changed(scan, known_dirs)) {
			stats.files = stats.unchanged = files_held(held);
			if (!restore_kept(store, options, stop)) {
				stats.interrupted = true;
				return stats;
			}
			compact_if_due(store, options.compact, callbacks, stats);
			vouch_for(options, held, known_dirs);
			return stats;
		}
		Holdings holdings = load_holdings(held);
		Xapian::WritableDatabase& db = store.main();
		stats.files = scan.files.size();
		Retries retries;
		const Plan plan = make_plan(held_scan, options.maildir, options.exclude_folders,
		                            holdings, stats, retries);
		const size_t batch = options.batch ? options.batch : DefaultBatch;
		Writer writer{db, batch};
		const TagRules rules = tag_rules();
		apply_renames(db, writer, plan, rules, stop, stats);
		// A run that reads more than a batch, and a good share of what the
		// index holds, writes parts in parallel, merged into one compact
		// database at its end; the merge rewrites the whole index, which a
		// smaller run would not repay.
		const bool in_parts = plan.reads.size() > batch &&
		                      plan.reads.size() * MergeShare >= db.get_doccount();
		if (in_parts) {
			PartWriters parts{options.db, store.add_parts(part_count()), batch};
			apply_reads(
				run, writer,
				[&](Xapian::docid replaced, Xapian::Document& doc, uint64_t bytes) {
					// A replacement in main, where it is one change: its
				        // removal there and its document in a part would
				        // be seen twice, or not at all, between their commits.
					if (replaced)
						writer.add(replaced, doc, bytes);
					else
						parts.add(doc, bytes);
				},
				plan, rules, callbacks, stop, stats, holdings, retries);
			parts.finish();
		} else {
			apply_reads(
				run, writer,
				[&](Xapian::docid replaced, Xapian::Document& doc, uint64_t bytes) {
					writer.add(replaced, doc, bytes);
				},
				plan, rules, callbacks, stop, stats, holdings, retries);
		}
		apply_removals(writer, plan, stop, stats);
		// Only a run that saw everything through may vouch for the
		// directories, in the same commit as its last documents.
		DirStamps stamps = scan.stamps;
		for (auto& dir : stamps)
			if (retries.dirs.count(dir.path))
				dir.stamp.clear();
		if (!stats.interrupted) {
			db.set_metadata(std::string{DirsKey}, encode_dir_stamps(stamps));
			db.set_metadata(std::string{ExcludedKey}, excluded);
		}
		writer.commit();
		// Stopped before the merge: the next run merges.
		if (in_parts && stop)
			stats.interrupted = true;
		if (in_parts && !stats.interrupted) {
			if (callbacks.progress)
				callbacks.progress({plan.reads.size(), plan.reads.size(), true});
			store.merge();
		}
		if (!stats.interrupted && !restore_kept(store, options, stop))
			stats.interrupted = true;
		// A run in parts has just been merged, which compacts.
		compact_if_due(store, options.compact && !in_parts, callbacks, stats);
		if (!stats.interrupted)
			vouch_for(options, store.held(), stamps);
	} catch (const Xapian::Error& e) {
		throw IndexError{options.db + ": " + e.get_description()};
	} catch (const ConfigError& e) {
		throw IndexError{e.what()};
	}
	return stats;
}
