// The mail processor does the mail fields; this one adds its own two in
// front of it and answers regular expressions from the index. Matching runs
// in a forked child that writes the indices of the matching terms into a
// pipe: the front end's bounded matcher keeps each term's cost below a
// square of its length, but a pattern of many states over many terms still
// adds up, and a child can be stopped at any moment, a thread cannot.
#include "vek-search-proc.hh"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "vek-regex-bound.hh"
#include "vek-schema.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

struct SearchField {
	std::string_view name;
	std::string_view prefix;
	uint32_t id;
};

// The fields that only the index can answer; neither takes phrases or
// ranges, and both hold each value as one term.
constexpr SearchField search_fields[] = {
	{"msgid", PrefixMsgId, FieldIdMsgId},
	{"maildir", PrefixMaildir, FieldIdMaildir},
};

// Matches go through the pipe in batches of this many indices: few writes,
// and a stopped child has sent all but the last batch.
constexpr size_t MatchBatch = 256;

const SearchField*
find_search_field(std::string_view name)
{
	for (const auto& row : search_fields)
		if (name.size() == row.name.size() &&
		    g_ascii_strncasecmp(name.data(), row.name.data(), row.name.size()) == 0)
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

ProcIface::FieldInfoVec
SearchProc::process_field(const std::string& field) const
{
	if (const auto* row = find_search_field(field)) {
		FieldInfoVec fields;
		fields.push_back({std::string{row->name}, std::string{row->prefix}, false, row->id});
		return fields;
	}
	return mail_.process_field(field);
}

std::string
SearchProc::process_value(const std::string& field, const std::string& value) const
{
	if (field == "maildir")
		return folder_value(value);
	if (field == "msgid")
		return msgid_value(value);
	return mail_.process_value(field, value);
}

bool
SearchProc::is_range_field(const std::string& field) const
{
	return !find_search_field(field) && mail_.is_range_field(field);
}

ProcIface::Range
SearchProc::process_range(const std::string& field, const std::string& lower,
                          const std::string& upper) const
{
	return mail_.process_range(field, lower, upper);
}

StringVec
SearchProc::process_regex(const std::string& field, const std::regex& rx) const
{
	const auto fields = process_field(field);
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
