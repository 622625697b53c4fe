// vek show: the messages that a query matches, read from their files and
// shown as text for people (headers decoded, the text part, a list of the
// other parts), as JSON for programs, one part's bytes, or the file itself.
// One message is read at a time, so that memory follows the message.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glib.h>

#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-json.hh"
#include "vek-cli-report.hh"
#include "vek-commands.hh"
#include "vek-find-output.hh"
#include "vek-find-search.hh"
#include "vek-maildir.hh"
#include "vek-message.hh"
#include "vek-show-tree.hh"
#include "vek-tags.hh"
#include "vek-threads.hh"

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;
using namespace VekCli;
using namespace VekShow;

namespace {

// The most messages shown without --limit: a query that matches more was
// most likely not meant to fill the terminal, and says so instead.
constexpr Xapian::doccount DefaultMaxShown = 20;

// Bytes copied at a time by --raw.
constexpr size_t RawChunk = 64 * 1024;

enum struct Form { Text, Json };

struct Options {
	Form form{Form::Text};
	size_t part{}; // 0: none
	bool raw{};
	bool limited{}; // --limit given
	bool threads{}; // --entire-thread
	SearchRequest search;
	std::string answer;
};

struct OptionText {
	OptionText() = default;
	OptionText(const OptionText&) = delete;
	OptionText& operator=(const OptionText&) = delete;
	~OptionText()
	{
		for (char* text : {format, part, limit})
			g_free(text);
	}

	char* format = nullptr;
	char* part = nullptr;
	char* limit = nullptr;
	gboolean raw = FALSE;
	gboolean threads = FALSE;
	SearchOptionText shared;
};

constexpr const char* Summary =
	"Shows the messages that a vek query matches, newest first: their headers\n"
	"(From, To, Cc, Date, Subject) decoded, their text (HTML as text) and a\n"
	"numbered list of their other parts; with --entire-thread, the whole thread\n"
	"of each match as a tree, the matches marked. A query that matches more\n"
	"than 20 messages is refused unless --limit says how many to show (of a\n"
	"thread, only its matches count). The exit status is 0 when messages were\n"
	"shown, 1 when none match, 2 for errors.\n"
	"\n"
	"Examples:\n"
	"  vek show msgid:1234@example.com\n"
	"  vek show --part=2 msgid:1234@example.com > report.pdf\n"
	"  vek show --limit=5 --format=json from:alice\n"
	"  vek show --entire-thread subject:budget";

constexpr Choice<Form> forms[] = {{"text", Form::Text}, {"json", Form::Json}};

bool
parse_options(int argc, char* argv[], const Reporter& report, Options& options)
{
	OptionText text;
	std::vector<GOptionEntry> entries{
		{"format", 'f', 0, G_OPTION_ARG_STRING, &text.format,
	         "text (the default, for people) or json (an array of the messages with "
	         "their headers, text and parts, or of the threads with their messages' tree)",
	         "FORMAT"},
		{"part", 'p', 0, G_OPTION_ARG_STRING, &text.part,
	         "Write the decoded bytes of part N (an attachment) of the one message "
	         "matched, as they are",
	         "N"},
		{"raw", 0, 0, G_OPTION_ARG_NONE, &text.raw,
	         "Write the file of the one message matched, as it is", nullptr},
		{"entire-thread", 't', 0, G_OPTION_ARG_NONE, &text.threads,
	         "Show the whole thread of each match, its messages as a tree with the "
	         "matches marked",
	         nullptr},
		{"limit", 'n', 0, G_OPTION_ARG_STRING, &text.limit,
	         "Show the newest N matches however many there are (default: all, and at "
	         "most 20); with --entire-thread, their threads",
	         "N"},
	};
	if (!parse_command_line(report, Summary, std::move(entries), text.shared, argc, argv,
	                        options.answer))
		return false;
	if (!options.answer.empty())
		return true;
	if (text.format && !parse_choice(report, text.format, "format", forms, options.form))
		return false;
	guint64 number = 0;
	if (text.part && (!parse_count(report, text.part, "part", G_MAXUINT32, number)))
		return false;
	if (text.part && number == 0)
		return report.fail("--part counts from 1, not 0; the text form lists the parts");
	options.part = static_cast<size_t>(number);
	options.raw = text.raw;
	if (options.raw && options.part)
		return report.fail("--part and --raw exclude each other; see 'vek show --help'");
	options.threads = text.threads;
	if ((options.raw || options.part) && options.threads)
		return report.fail(std::string{options.raw ? "--raw" : "--part"} +
		                   " takes one message, not a thread; see 'vek show --help'");
	if ((options.raw || options.part) && text.format)
		return report.fail(std::string{options.raw ? "--raw" : "--part"} +
		                   " writes bytes, in no format; see 'vek show --help'");
	number = 0;
	if (text.limit && !parse_count(report, text.limit, "limit", G_MAXUINT32, number))
		return false;
	options.limited = text.limit && number > 0;
	// One more than shown tells that there are more.
	options.search.limit = options.limited ? static_cast<Xapian::doccount>(number)
	                                       : DefaultMaxShown + 1;
	// A message once, from its first file, however many hold it, with
	// every file of it.
	options.search.duplicate = 1;
	options.search.list_files = true;
	return text.shared.read(report, options.search);
}

// A message to show: the hit of the file read first, every file that
// holds it, and its place in its thread.
struct ShownNode {
	Hit hit;
	std::vector<std::string> files;
	size_t parent{NoParent};
	bool matched{};
};

// A thread to show, its messages in tree order.
struct ShownThread {
	std::string id;
	std::vector<ShownNode> messages;
	size_t matched{};
};

// The parents of thread's messages, in its tree order.
std::vector<size_t>
parents_of(const ShownThread& thread)
{
	std::vector<size_t> parents;
	parents.reserve(thread.messages.size());
	for (const auto& node : thread.messages)
		parents.push_back(node.parent);
	return parents;
}

// Why a query is refused that matches more than are shown unasked.
std::string
too_many_text(bool threads)
{
	return format("more than %u messages match%s; --limit=N shows the %s, or a "
	              "narrower query fewer",
	              DefaultMaxShown,
	              threads ? " (a thread counts its matches, not all its messages)" : "",
	              threads ? "threads of the newest N" : "newest N");
}

// text as a terminal may show it: line ends and tabs kept, every other
// control character an escape.
std::string
shown_text(const std::string& text)
{
	std::string shown;
	size_t start = 0;
	for (size_t i = 0; i <= text.size(); ++i) {
		if (i < text.size() && text[i] != '\n' && text[i] != '\t')
			continue;
		size_t end = i;
		// "\r\n" is a line end too.
		if (i < text.size() && text[i] == '\n' && end > start && text[end - 1] == '\r')
			--end;
		shown += shown_name(std::string_view{text}.substr(start, end - start));
		if (i < text.size())
			shown += text[i];
		start = i + 1;
	}
	return shown;
}

// The text of a shown part as people read it: HTML's text loses the
// blanks of its markup at the ends of lines, and its runs of empty lines.
std::string
body_text(const Part& part)
{
	if (part.type != "text/html")
		return part.text;
	std::string text;
	bool empty_line = false;
	for (const auto& line : split(part.text, "\n")) {
		const auto first = line.find_first_not_of(" \t\r");
		if (first == std::string::npos) {
			empty_line = !text.empty();
			continue;
		}
		const auto last = line.find_last_not_of(" \t\r");
		text += (empty_line ? "\n" : "") + line.substr(first, last - first + 1) + "\n";
		empty_line = false;
	}
	return text;
}

// A part in the list of the text form: "[2] application/pdf report.pdf".
std::string
part_line(size_t number, const Part& part)
{
	std::string line = "[" + std::to_string(number) + "] " + shown_name(part.type);
	if (!part.filename.empty())
		line += " " + shown_name(part.filename);
	if (part.attachment)
		line += " (attachment)";
	return line + "\n";
}

// The text form of one message, in UTF-8.
std::string
text_of(const ShownNode& node, const ShownMessage& shown, GTimeZone* zone)
{
	const auto& message = shown.message;
	const auto& hit = node.hit;
	std::string out;
	for (const auto& file : node.files)
		out += "Path: " + shown_name(file) + "\n";
	const struct {
		const char* name;
		std::string value;
	} headers[] = {
		{"From", message.from_text},
		{"To", message.to_text},
		{"Cc", message.cc_text},
		{"Date", local_time(zone, hit.record.date, "%a, %d %b %Y %H:%M:%S %z")},
		{"Subject", message.subject},
	};
	for (const auto& header : headers)
		if (!header.value.empty())
			out += std::string{header.name} + ": " + shown_name(header.value) + "\n";
	std::string others;
	for (size_t i = 0; i < shown.parts.size(); ++i) {
		const auto& part = shown.parts[i];
		const auto text = part.shown ? body_text(part) : std::string{};
		if (part.shown)
			out += "\n" + shown_text(text) +
			       (text.empty() || text.back() == '\n' ? "" : "\n");
		else
			others += part_line(i + 1, part);
	}
	if (!others.empty())
		out += "\nParts:\n" + others;
	return out;
}

// The member name with an array of texts, the empty ones left out (those
// that splitting an empty list of flags makes).
void
add_strings(Json::Writer& json, const char* name, const std::vector<std::string>& texts)
{
	json.add_member(name);
	json.begin_array();
	for (const auto& text : texts)
		if (!text.empty())
			json.add_string(text);
	json.end_array();
}

// Opens the JSON object of one message, whose first file hit is and which
// files hold, and adds its members.
void
begin_message(Json::Writer& json, const ShownNode& node, const ShownMessage& shown, GTimeZone* zone)
{
	const auto& message = shown.message;
	const auto& hit = node.hit;
	begin_message_json(json, hit, zone);
	add_text(json, "from", message.from_text);
	add_text(json, "to", message.to_text);
	add_text(json, "cc", message.cc_text);
	add_text(json, "subject", message.subject);
	add_text_or_null(json, "in-reply-to", message.in_reply_to);
	add_strings(json, "references", message.references);
	add_strings(json, "flags", split(hit.record.flags, " "));
	add_strings(json, "tags", hit.tags);
	add_strings(json, "files", node.files);
	json.add_member("parts");
	json.begin_array();
	for (size_t i = 0; i < shown.parts.size(); ++i) {
		const auto& part = shown.parts[i];
		json.begin_object();
		json.add_member("part");
		json.add_int(static_cast<int64_t>(i + 1));
		add_text(json, "type", part.type);
		add_text_or_null(json, "filename", part.filename);
		json.add_member("attachment");
		json.add_bool(part.attachment);
		json.add_member("text");
		if (part.shown)
			json.add_string(body_text(part));
		else
			json.add_null(); // an empty text is no missing one
		json.end_object();
	}
	json.end_array();
}

bool
write_all(const std::string& bytes)
{
	return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

// The file at path to standard output, a chunk at a time.
int
write_raw(const Reporter& report, const std::string& path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return report.trouble(format("cannot read %s: %s", shown_name(path).c_str(),
		                             std::strerror(errno)));
	std::vector<char> chunk(RawChunk);
	bool ok = true;
	for (;;) {
		const ssize_t n = read(fd, chunk.data(), chunk.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			report.say(format("cannot read %s: %s", shown_name(path).c_str(),
			                  std::strerror(errno)));
			close(fd);
			return ExitTrouble;
		}
		if (n == 0)
			break;
		ok = ok && std::fwrite(chunk.data(), 1, static_cast<size_t>(n), stdout) ==
		                   static_cast<size_t>(n);
	}
	close(fd);
	if (!ok || std::fflush(stdout) != 0 || std::ferror(stdout))
		return report.trouble("cannot write the message");
	return ExitOk;
}

// What the record of a message that cannot be read says of it.
ShownMessage
from_record(const Record& record)
{
	ShownMessage shown;
	auto& message = shown.message;
	message.from_text = record.from;
	message.to_text = record.to;
	message.cc_text = record.cc;
	message.subject = record.subject;
	message.in_reply_to = record.in_reply_to;
	message.references = split(record.references, " ");
	return shown;
}

// The message of node read from the first of its files that holds one,
// its trouble said; else what its record says, the reasons said and
// status set.
ShownMessage
read_node(const Reporter& report, const ShownNode& node, size_t part, int& status)
{
	ShownMessage shown;
	for (const auto& file : node.files) {
		std::string why;
		if (read_message_to_show(file, shown, why, part)) {
			if (!shown.message.trouble.empty())
				report.say(format("%s: %s", shown_name(file).c_str(),
				                  shown.message.trouble.c_str()));
			return shown;
		}
		report.say(format("cannot read %s: %s", shown_name(file).c_str(), why.c_str()));
		shown = {};
	}
	status = ExitTrouble;
	return from_record(node.hit.record);
}

// The line before a message of a thread: the tree drawn, its place, whether
// the query matched it, its sender.
std::string
thread_line(const std::string& marks, size_t number, const ShownThread& thread,
            const ShownNode& node)
{
	std::string line = marks + "[" + std::to_string(number) + "/" +
	                   std::to_string(thread.messages.size()) + (node.matched ? " match" : "") +
	                   "]";
	if (!node.hit.record.from.empty())
		line += " " + shown_name(node.hit.record.from);
	return line + "\n";
}

// The text form of a thread, a message at a time, in the character set
// of the locale: the tree in UTF-8 when that is it, else in ASCII.
int
write_thread_text(const Reporter& report, const ShownThread& thread, GTimeZone* zone)
{
	int status = ExitOk;
	const auto parents = parents_of(thread);
	TreeMarks marks{parents, report.charset().is_utf8()};
	write_all(report.charset().from_utf8(format("Thread %s: %zu messages, %zu matched\n",
	                                            shown_name(thread.id).c_str(),
	                                            thread.messages.size(), thread.matched)));
	for (size_t i = 0; i != thread.messages.size(); ++i) {
		const auto& node = thread.messages[i];
		const auto shown = read_node(report, node, 0, status);
		write_all(report.charset().from_utf8(
			"\n" + thread_line(marks.next(), i + 1, thread, node) +
			text_of(node, shown, zone)));
	}
	return status;
}

// The JSON object of a thread, written a message at a time.
int
write_thread_json(const Reporter& report, const ShownThread& thread, GTimeZone* zone)
{
	int status = ExitOk;
	std::string out;
	Json::Writer json{out};
	json.begin_object();
	add_text(json, "thread", thread.id);
	json.add_member("total");
	json.add_int(static_cast<int64_t>(thread.messages.size()));
	json.add_member("matched");
	json.add_int(static_cast<int64_t>(thread.matched));
	json.add_member("messages");
	write_tree_json(json, parents_of(thread), [&](size_t i) {
		const auto& node = thread.messages[i];
		begin_message(json, node, read_node(report, node, 0, status), zone);
		json.add_member("matched");
		json.add_bool(node.matched);
		write_all(out);
		out.clear();
	});
	json.end_object();
	write_all(out);
	return status;
}

// What body writes between GMime's start and end, with the local time
// zone, inside the brackets of the JSON array when the form is JSON.
int
write_shown(const Options& options, const std::function<int(GTimeZone*)>& body)
{
	message_library_init();
	g_autoptr(GTimeZone) zone = g_time_zone_new_local();
	const bool json = options.form == Form::Json && !options.part;
	if (json)
		std::fputc('[', stdout);
	const int status = body(zone);
	if (json)
		std::fputs("]\n", stdout);
	message_library_shutdown();
	return status;
}

// A thread of matches, before its tree is read: which of its documents
// matched.
struct MatchedThread {
	Thread thread;
	std::unordered_set<Xapian::docid> matched;
};

// The threads of the matches of request over reader's index, each once,
// those of the newest matches first, and the number of matches.
std::vector<MatchedThread>
threads_of_matches(const Reporter& report, IndexReader& reader, const SearchRequest& request,
                   size_t& matches)
{
	return reader.with_reopens([&](int attempt) {
		const auto found = search_in(report, reader, request, attempt == 0);
		ThreadCache cache{reader.db(), thread_walk(reader)};
		std::vector<MatchedThread> threads;
		std::unordered_map<const Thread*, size_t> at;
		for (const auto& hit : found.hits) {
			const Thread& thread = cache.of(hit.docid);
			const auto [place, added] = at.emplace(&thread, threads.size());
			if (added)
				threads.push_back({thread, {}});
			threads[place->second].matched.insert(hit.docid);
		}
		for (const auto& note : cache.take_notes())
			if (attempt == 0)
				report.say("note: " + note);
		matches = found.hits.size();
		return threads;
	});
}

// The messages of a thread in tree order, each with every file that holds
// it.
ShownThread
read_thread(IndexReader& reader, const MatchedThread& matched)
{
	return reader.with_reopens([&](int) {
		ShownThread shown{matched.thread.id, {}, 0};
		for (auto& node : thread_tree(reader.db(), matched.thread)) {
			ShownNode message;
			message.parent = node.parent;
			// Its files in the order of their paths, the same however the
			// index came to hold them; the record of the first.
			std::vector<std::pair<std::string, Record>> files;
			for (const auto doc : node.docs) {
				Record record;
				if (doc == node.docs.front())
					record = node.record;
				else if (!decode_record(reader.db().get_document(doc).get_data(),
				                        record))
					continue;
				std::string path;
				append_path(path, reader, doc, record.path);
				files.emplace_back(std::move(path), std::move(record));
				message.matched = message.matched ||
				                  matched.matched.count(doc) != 0;
			}
			std::sort(files.begin(), files.end(),
			          [](const auto& a, const auto& b) { return a.first < b.first; });
			for (const auto& file : files)
				message.files.push_back(file.first);
			message.hit.record = std::move(files.front().second);
			message.hit.path = message.files.front();
			message.hit.tags = shown_tags(message.hit.record);
			message.hit.docid = node.docs.front();
			shown.matched += message.matched;
			shown.messages.push_back(std::move(message));
		}
		return shown;
	});
}

// The threads of the matches, each once, those of the newest matches
// first.
int
run_threads(const Reporter& report, const Options& options)
{
	IndexReader reader{options.search.dbs, options.search.timeout_ms};
	size_t matched = 0;
	const auto threads = threads_of_matches(report, reader, options.search, matched);
	if (matched == 0)
		return ExitNone;
	if (!options.limited && matched > DefaultMaxShown)
		return report.trouble(too_many_text(true));
	return write_shown(options, [&](GTimeZone* zone) {
		int status = ExitOk;
		for (size_t i = 0; i != threads.size(); ++i) {
			if (i != 0)
				write_all(options.form == Form::Json ? "," : "\n");
			const auto thread = read_thread(reader, threads[i]);
			const int written = options.form == Form::Json
			                            ? write_thread_json(report, thread, zone)
			                            : write_thread_text(report, thread, zone);
			if (written != ExitOk)
				status = written;
		}
		return status;
	});
}

int
run_matches(const Reporter& report, const Options& options)
{
	const auto found = run_search(report, options.search);
	const auto& hits = found.hits;
	if (hits.empty())
		return ExitNone;
	if (!options.limited && hits.size() > DefaultMaxShown)
		return report.trouble(too_many_text(false));
	if ((options.raw || options.part) && hits.size() > 1)
		return report.trouble(format("%s takes one message, and %zu match; a narrower "
		                             "query or --limit=1 takes the newest",
		                             options.raw ? "--raw" : "--part", hits.size()));
	if (options.raw)
		return write_raw(report, hits.front().path);

	return write_shown(options, [&](GTimeZone* zone) {
		int status = ExitOk;
		for (size_t i = 0; i != hits.size(); ++i) {
			const ShownNode node{hits[i], hits[i].files.empty()
			                                      ? std::vector<std::string>{hits[i].path}
			                                      : hits[i].files};
			const auto shown = read_node(report, node, options.part, status);
			if (options.part) {
				if (status == ExitOk && !shown.part_found)
					status = report.trouble(
						format("%s has no part %zu, only %zu",
					               shown_name(node.hit.path).c_str(),
					               options.part, shown.parts.size()));
				else if (status == ExitOk)
					write_all(shown.part_bytes);
				break;
			}
			if (options.form == Form::Json) {
				std::string out{i == 0 ? "" : ","};
				Json::Writer json{out};
				begin_message(json, node, shown, zone);
				json.end_object();
				write_all(out);
			} else {
				write_all(report.charset().from_utf8((i == 0 ? "" : "\n") +
				                                     text_of(node, shown, zone)));
			}
		}
		return status;
	});
}

int
run(const Reporter& report, const Options& options)
{
	const int status = options.threads ? run_threads(report, options)
	                                   : run_matches(report, options);
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		return report.trouble("cannot write the messages");
	return status;
}

} // namespace

int
vek_show_main(int argc, char* argv[], const void* /* handoff */)
{
	return run_command("vek show", argc, argv, parse_options, run);
}
