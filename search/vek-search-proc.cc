// The mail processor does the mail fields; this one adds its own two in
// front of it and answers regular expressions from the index. Matching runs
// in a forked child that writes the indices of the matching terms into a
// pipe: the front end's bounded matcher keeps each term's cost below a
// square of its length, but a pattern of many states over many terms still
// adds up, and a child can be stopped at any moment, a thread cannot.
#include "vek-search-proc.hh"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "vek-held-values.hh"
#include "vek-regex-bound.hh"
#include "vek-saved-queries.hh"
#include "vek-schema.hh"
#include "vek-tags.hh"
#include "vek-threads.hh"
#include "vek-typed-bounds.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

struct SearchField {
	std::string_view name;
	std::string_view prefix;
	uint32_t id;
};

// The fields that only the index can answer; none takes phrases or
// ranges. msgid and maildir hold each value as one term, attachment the
// words of the names.
constexpr SearchField search_fields[] = {
	{"msgid", PrefixMsgId, FieldIdMsgId},
	{"maildir", PrefixMaildir, FieldIdMaildir},
	{"attachment", PrefixAttachment, FieldIdAttachment},
	{"tag", PrefixTag, FieldIdTag},
	// The words and addresses of Bcc, as to and cc hold theirs.
	{"bcc", PrefixBcc, FieldIdBcc},
	// Replaced by the saved search before compiling (expand_saved_queries).
	{SavedQueryField, PrefixSavedQuery, FieldIdSavedQuery},
	// Compiled into the messages of the thread (ThreadLookup).
	{ThreadField, PrefixThread, FieldIdThread},
};

// Names that stand for another field: notmuch's, where they mean the same.
struct Alias {
	std::string_view name;
	std::string_view field;
};
constexpr Alias aliases[] = {
	{"id", "msgid"},
	{"mid", "msgid"},
	// notmuch's folder is the folder below the root without cur/new, as
        // maildir is.
	{"folder", "maildir"},
	{"is", "tag"},
};

// Names that stand for several fields, searched together.
struct Group {
	std::string_view name;
	std::array<std::string_view, 4> fields; // the first ones; the rest empty
};
constexpr Group groups[] = {
	{"recip", {"to", "cc", "bcc", {}}},
	{"contact", {"from", "to", "cc", "bcc"}},
};

// Names that people bring from notmuch and that vek cannot answer: a
// search of their text as words would answer something else.
struct Refused {
	std::string_view name;
	const char* why;
};
constexpr Refused refused_names[] = {
	{"path", "maildir:/FOLDER searches a folder, maildir:/FOLDER/* the folders below it"},
	{"mimetype", "vek does not index the types of parts"},
	{"property", "vek has no properties"},
	{"lastmod", "vek does not count changes"},
	{"sexp", "vek reads no s-expressions"},
};

// Matches go through the pipe in batches of this many indices: few writes,
// and a stopped child has sent all but the last batch.
constexpr size_t MatchBatch = 256;

bool
same_name(std::string_view typed, std::string_view name)
{
	return typed.size() == name.size() &&
	       g_ascii_strncasecmp(typed.data(), name.data(), name.size()) == 0;
}

const SearchField*
find_search_field(std::string_view name)
{
	for (const auto& row : search_fields)
		if (same_name(name, row.name))
			return &row;
	return nullptr;
}

template <typename Row, size_t N>
const Row*
find_row(std::string_view name, const Row (&rows)[N])
{
	for (const auto& row : rows)
		if (same_name(name, row.name))
			return &row;
	return nullptr;
}

// A folder as the index names it: "/" and the path below the Maildir root,
// without a slash at the end; the root is "/". A prefix search ("/a/*")
// is left as typed, but for the leading slash.
std::string
folder_value(const std::string& value)
{
	std::string folder = (value.empty() || value.front() != '/') ? "/" + value : value;
	if (folder.back() == '*')
		return folder;
	while (folder.size() > 1 && folder.back() == '/')
		folder.pop_back();
	return folder;
}

// A message-id as the index holds it, without its angle brackets.
std::string
msgid_value(const std::string& value)
{
	std::string_view id{value};
	if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
		id = id.substr(1, id.size() - 2);
	return std::string{id};
}

} // namespace

// A tag as the index holds it; a name that cannot be a tag is refused.
// A prefix search ("tag:list*") keeps its star.
std::string
SearchProc::tag_value(const std::string& value) const
{
	std::string_view typed{value};
	size_t stars = 0;
	while (!typed.empty() && typed.back() == '*') {
		typed.remove_suffix(1);
		++stars;
	}
	if (typed.empty() && stars)
		return value;
	std::string why;
	std::string tag = tag_name(typed, why);
	if (tag.empty())
		refuse(format("'tag:%s' names no tag: %s", value.c_str(), why.c_str()));
	return tag.append(stars, '*');
}

// A thread id as vek find --threads writes it; anything else is refused,
// so that a query of another program's ids does not silently find nothing.
std::string
SearchProc::thread_value(const std::string& value) const
{
	if (!value.empty() && value.front() == '{') {
		refuse(format(
			"'thread:%s': vek takes a thread id after thread:, not a query; "
			"vek find --entire-thread QUERY finds the threads of a query's matches",
			value.c_str()));
		return {};
	}
	std::string id{value};
	for (auto& c : id)
		c = g_ascii_tolower(c);
	if (id.size() != ThreadIdDigits ||
	    !std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isxdigit(c); }))
		refuse(format("'thread:%s' names no thread: a thread id is %zu hex digits, as "
		              "vek find --threads and --format=json write them",
		              value.c_str(), ThreadIdDigits));
	return id;
}

namespace {

bool
write_all(int fd, const void* data, size_t size)
{
	const auto* bytes = static_cast<const char*>(data);
	while (size > 0) {
		const ssize_t n = write(fd, bytes, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		bytes += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

// The child's work: the indices of the matching terms into fd. Never
// returns.
[[noreturn]] void
report_matches(const std::regex& rx, const std::vector<std::string>& terms,
               size_t max_matches, int fd)
{
	std::array<uint32_t, MatchBatch> batch;
	size_t in_batch = 0, found = 0;
	try {
		for (size_t i = 0; i != terms.size() && found != max_matches; ++i) {
			if (!Vek::regex_search_term(rx, terms[i]))
				continue;
			batch[in_batch++] = static_cast<uint32_t>(i);
			++found;
			if (in_batch == batch.size()) {
				if (!write_all(fd, batch.data(), sizeof batch))
					_exit(1);
				in_batch = 0;
			}
		}
	} catch (...) {
		_exit(1);
	}
	_exit(write_all(fd, batch.data(), in_batch * sizeof batch[0]) ? 0 : 1);
}

// Reads the child's indices until it closes the pipe or the deadline
// passes; false when the deadline passed.
bool
read_matches(int fd, std::chrono::steady_clock::time_point deadline,
             std::vector<size_t>& matches)
{
	std::string pending;
	std::array<char, MatchBatch * sizeof(uint32_t)> buffer;
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd pfd{fd, POLLIN, 0};
		const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return ready == 0 ? false : true;
		const ssize_t n = read(fd, buffer.data(), buffer.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return true;
		pending.append(buffer.data(), static_cast<size_t>(n));
		size_t used = 0;
		for (; used + sizeof(uint32_t) <= pending.size(); used += sizeof(uint32_t)) {
			uint32_t index;
			std::memcpy(&index, pending.data() + used, sizeof index);
			matches.push_back(index);
		}
		pending.erase(0, used);
	}
}

} // namespace

MatchResult
Vek::Search::match_terms(const std::regex& rx, const std::vector<std::string>& terms,
                         const MatchLimits& limits)
{
	MatchResult result;
	if (terms.empty() || limits.max_matches == 0)
		return result;

	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		throw std::system_error{errno, std::generic_category(), "pipe"};
	const pid_t pid = fork();
	if (pid < 0) {
		const int err = errno;
		close(fds[0]);
		close(fds[1]);
		throw std::system_error{err, std::generic_category(), "fork"};
	}
	if (pid == 0) {
		close(fds[0]);
		report_matches(rx, terms, limits.max_matches, fds[1]);
	}
	close(fds[1]);

	const auto deadline = std::chrono::steady_clock::now() + limits.budget;
	const bool in_time = read_matches(fds[0], deadline, result.matches);
	close(fds[0]);
	if (!in_time)
		kill(pid, SIGKILL);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	result.stopped = !in_time || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
	// A child killed halfway may have written less than it found.
	if (result.matches.size() > limits.max_matches)
		result.matches.resize(limits.max_matches);
	return result;
}

FieldName
Vek::Search::split_field_name(std::string_view name)
{
	FieldName split{0, {}, name};
	if (!split.field.empty() && (split.field.front() == '-' || split.field.front() == '+')) {
		split.sign = split.field.front();
		split.field.remove_prefix(1);
	}
	if (const auto colon = split.field.find(':'); colon != std::string_view::npos) {
		split.group = split.field.substr(0, colon);
		split.field.remove_prefix(colon + 1);
	}
	return split;
}

namespace {

// The fields of one name, without a sign, as known without the mail
// processor's default list: the search fields, aliases and the mail
// processor's own, each under its own name.
ProcIface::FieldInfoVec
fields_named(const MailProc& mail, std::string_view name)
{
	if (const auto* alias = find_row(name, aliases))
		name = alias->field;
	if (const auto* row = find_search_field(name)) {
		ProcIface::FieldInfoVec fields;
		fields.push_back({std::string{row->name}, std::string{row->prefix}, false, row->id});
		return fields;
	}
	return mail.process_field(std::string{name});
}

} // namespace

void
SearchProc::refuse(std::string message) const
{
	if (std::find(refusals_.begin(), refusals_.end(), message) == refusals_.end())
		refusals_.push_back(std::move(message));
}

ProcIface::FieldInfoVec
SearchProc::process_field(const std::string& field) const
{
	unfielded_ = field.empty();
	if (field.empty())
		return mail_.process_field(field);
	// "-from:x" is "not from:x", as in notmuch and web searches; the sign
	// goes into the field's name for the tree's tidying (tidy_query).
	std::string_view name{field};
	std::string sign;
	if (name.size() > 1 && (name.front() == '-' || name.front() == '+')) {
		sign = name.front();
		name.remove_prefix(1);
	}
	if (const auto* refused = find_row(name, refused_names)) {
		refuse(format("'%.*s:' is no field of vek: %s", static_cast<int>(name.size()),
		              name.data(), refused->why));
		return {};
	}
	FieldInfoVec fields;
	if (const auto* group = find_row(name, groups)) {
		for (auto member : group->fields)
			for (const auto& info :
			     member.empty() ? FieldInfoVec{} : fields_named(mail_, member))
				fields.push_back(
					{sign + std::string{group->name} + ":" + info.field,
				         info.prefix, info.supports_phrase, info.id});
		return fields;
	}
	fields = fields_named(mail_, name);
	if (sign.empty())
		return fields;
	FieldInfoVec signed_fields;
	for (const auto& info : fields)
		signed_fields.push_back(
			{sign + info.field, info.prefix, info.supports_phrase, info.id});
	return signed_fields;
}

std::string
SearchProc::process_value(const std::string& field, const std::string& value) const
{
	const auto name = split_field_name(field).field;
	// "subject:(a or b)" and "subject: a" leave "subject:" alone, which
	// would search the word "subject".
	if (unfielded_ && value.size() > 1 && value.back() == ':') {
		const std::string_view typed{value.data(), value.size() - 1};
		const auto bare = typed.front() == '-' || typed.front() == '+' ? typed.substr(1)
		                                                               : typed;
		if (find_row(bare, groups) || !fields_named(mail_, bare).empty())
			refuse(format("'%s' has no value after its colon; write %.*s:word, and "
			              "(%.*s:a or %.*s:b) for several words",
			              value.c_str(), static_cast<int>(bare.size()), bare.data(),
			              static_cast<int>(bare.size()), bare.data(),
			              static_cast<int>(bare.size()), bare.data()));
	}
	if (name == "maildir")
		return folder_value(value);
	if (name == "msgid")
		return msgid_value(value);
	if (name == SavedQueryField)
		return value;
	if (name == "tag")
		return tag_value(value);
	if (name == ThreadField)
		return thread_value(value);
	return mail_.process_value(std::string{name}, value);
}

bool
SearchProc::is_range_field(const std::string& field) const
{
	const std::string name{split_field_name(field).field};
	return !find_search_field(name) && mail_.is_range_field(name);
}

std::string
SearchProc::bound_of(std::string_view field, const std::string& typed, bool is_first) const
{
	std::optional<std::string> bound;
	const char* forms = "";
	if (MailProc::bounds_of(field) == MailProc::Bounds::Date) {
		g_autoptr(GDateTime) now = g_date_time_new_now_local();
		bound = read_date_bound(typed, is_first, now);
		forms = DateForms;
	} else {
		bound = read_size_bound(typed, is_first);
		forms = "10k, 1.5m or 2g";
	}
	if (bound)
		return *bound;
	refuse(format("%.*s '%s' cannot be read; write it as %s, or leave a side of '..' open",
	              static_cast<int>(field.size()), field.data(), typed.c_str(), forms));
	return Vek::date_to_time_t_string("", is_first);
}

ProcIface::Range
SearchProc::process_range(const std::string& field, const std::string& lower,
                          const std::string& upper) const
{
	const std::string name{split_field_name(field).field};
	if (MailProc::bounds_of(name) == MailProc::Bounds::None)
		return mail_.process_range(name, lower, upper);
	return {bound_of(name, lower, true), bound_of(name, upper, false)};
}

StringVec
SearchProc::process_regex(const std::string& field, const std::regex& rx) const
{
	const auto fields = fields_named(mail_, split_field_name(field).field);
	if (!db_ || fields.empty())
		return {};
	const std::string& prefix = fields.front().prefix;
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.budget - spent_);
	if (left.count() <= 0) {
		if (!out_of_time_)
			notes_.push_back(format("the regexps spent their %lld ms; those after match nothing",
			                        static_cast<long long>(limits_.budget.count())));
		out_of_time_ = true;
		return {};
	}

	const auto start = std::chrono::steady_clock::now();
	std::vector<std::string> candidates;
	bool cut = false;
	MatchResult result;
	try {
		size_t scanned = 0;
		for (auto it = db_->allterms_begin(prefix); it != db_->allterms_end(prefix); ++it) {
			if (scanned++ == MaxRegexScan) {
				cut = true;
				break;
			}
			const std::string term = *it;
			if (term.size() - prefix.size() <= MaxRegexTermBytes)
				candidates.push_back(term.substr(prefix.size()));
		}
		// The flags and flag tags, which the index holds in slots.
		for (auto& name : held_names(*db_, prefix))
			candidates.push_back(std::move(name));
		result = match_terms(rx, candidates, {limits_.max_matches, left});
		spent_ += std::chrono::steady_clock::now() - start;
	} catch (const Xapian::Error&) {
		failure_ = std::current_exception();
		return {};
	} catch (const std::system_error&) {
		failure_ = std::current_exception();
		return {};
	}

	if (cut)
		notes_.push_back(format("a regexp searched only the first %zu terms of %s",
		                        MaxRegexScan, field.c_str()));
	if (result.stopped)
		notes_.push_back(format("a regexp over %s was stopped after %lld ms; "
		                        "the terms it matched so far are searched",
		                        field.c_str(), static_cast<long long>(left.count())));
	else if (result.matches.size() == limits_.max_matches)
		notes_.push_back(format("a regexp over %s matched %zu terms or more; only "
		                        "those are searched",
		                        field.c_str(), limits_.max_matches));

	StringVec terms;
	for (const auto index : result.matches)
		terms.push_back(prefix + candidates[index]);
	return terms;
}
