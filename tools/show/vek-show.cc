// vek show: the messages that a query matches, read from their files and
// shown as text for people (headers decoded, the text part, a list of the
// other parts), as JSON for programs, one part's bytes, or the file itself.
// One message is read at a time, so that memory follows the message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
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

using namespace Vek;
using namespace Vek::Search;
using namespace VekFind;
using namespace VekCli;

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
	SearchOptionText shared;
};

constexpr const char* Summary =
	"Shows the messages that a vek query matches, newest first: their headers\n"
	"(From, To, Cc, Date, Subject) decoded, their text (HTML as text) and a\n"
	"numbered list of their other parts. A query that matches more than 20\n"
	"messages is refused unless --limit says how many to show. The exit status\n"
	"is 0 when messages were shown, 1 when none match, 2 for errors.\n"
	"\n"
	"Examples:\n"
	"  vek show msgid:1234@example.com\n"
	"  vek show --part=2 msgid:1234@example.com > report.pdf\n"
	"  vek show --limit=5 --format=json from:alice";

constexpr Choice<Form> forms[] = {{"text", Form::Text}, {"json", Form::Json}};

bool
parse_options(int argc, char* argv[], const Reporter& report, Options& options)
{
	OptionText text;
	std::vector<GOptionEntry> entries{
		{"format", 'f', 0, G_OPTION_ARG_STRING, &text.format,
	         "text (the default, for people) or json (an array of the messages with "
	         "their headers, text and parts)",
	         "FORMAT"},
		{"part", 'p', 0, G_OPTION_ARG_STRING, &text.part,
	         "Write the decoded bytes of part N (an attachment) of the one message "
	         "matched, as they are",
	         "N"},
		{"raw", 0, 0, G_OPTION_ARG_NONE, &text.raw,
	         "Write the file of the one message matched, as it is", nullptr},
		{"limit", 'n', 0, G_OPTION_ARG_STRING, &text.limit,
	         "Show the newest N matches however many there are (default: all, and at "
	         "most 20)",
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
	return text.shared.read(report, options.search);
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
text_of(const Hit& hit, const ShownMessage& shown, GTimeZone* zone)
{
	const auto& message = shown.message;
	std::string out = "Path: " + shown_name(hit.path) + "\n";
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

// The JSON object of one message.
std::string
json_of(const Hit& hit, const ShownMessage& shown, GTimeZone* zone)
{
	const auto& message = shown.message;
	std::string out;
	Json::Writer json{out};
	begin_message_json(json, hit, zone);
	add_text(json, "from", message.from_text);
	add_text(json, "to", message.to_text);
	add_text(json, "cc", message.cc_text);
	add_text(json, "subject", message.subject);
	add_text_or_null(json, "in-reply-to", message.in_reply_to);
	add_strings(json, "references", message.references);
	add_strings(json, "flags", split(hit.record.flags, " "));
	add_strings(json, "tags", hit.tags);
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
	json.end_object();
	return out;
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

int
run(const Reporter& report, const Options& options)
{
	const auto found = run_search(report, options.search);
	const auto& hits = found.hits;
	if (hits.empty())
		return ExitNone;
	if (!options.limited && hits.size() > DefaultMaxShown)
		return report.trouble(format("more than %u messages match; --limit=N shows the "
		                             "newest N, or a narrower query fewer",
		                             DefaultMaxShown));
	if ((options.raw || options.part) && hits.size() > 1)
		return report.trouble(format("%s takes one message, and %zu match; a narrower "
		                             "query or --limit=1 takes the newest",
		                             options.raw ? "--raw" : "--part", hits.size()));
	if (options.raw)
		return write_raw(report, hits.front().path);

	message_library_init();
	g_autoptr(GTimeZone) zone = g_time_zone_new_local();
	int status = ExitOk;
	bool first = true;
	if (options.form == Form::Json)
		std::fputc('[', stdout);
	for (const auto& hit : hits) {
		ShownMessage shown;
		std::string why;
		if (!read_message_to_show(hit.path, shown, why, options.part)) {
			report.say(format("cannot read %s: %s", shown_name(hit.path).c_str(),
			                  why.c_str()));
			status = ExitTrouble;
			continue;
		}
		if (!shown.message.trouble.empty())
			report.say(format("%s: %s", shown_name(hit.path).c_str(),
			                  shown.message.trouble.c_str()));
		if (options.part) {
			if (!shown.part_found) {
				status = report.trouble(format("%s has no part %zu, only %zu",
				                               shown_name(hit.path).c_str(),
				                               options.part, shown.parts.size()));
				break;
			}
			write_all(shown.part_bytes);
			break;
		}
		if (options.form == Form::Json)
			write_all((first ? "" : ",") + json_of(hit, shown, zone));
		else
			write_all(report.charset().from_utf8((first ? "" : "\n") +
			                                     text_of(hit, shown, zone)));
		first = false;
	}
	if (options.form == Form::Json && !options.part)
		std::fputs("]\n", stdout);
	message_library_shutdown();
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
