// vek address: the senders and recipients of the messages that a query
// matches, each address once (its case aside), most frequent first, with
// the name it goes by: for people, for programs (JSON) and for mutt's
// query_command. The addresses are read from the index, not the files.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "vek-cli-exit.hh"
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

enum struct Form { Plain, Json, Mutt };
enum struct Which { Senders, Recipients, All };

struct Options {
	Form form{Form::Plain};
	Which which{Which::All};
	SearchRequest search;
	std::string answer;
};

struct OptionText {
	OptionText() = default;
	OptionText(const OptionText&) = delete;
	OptionText& operator=(const OptionText&) = delete;
	~OptionText()
	{
		for (char* text : {format, output, limit})
			g_free(text);
	}

	char* format = nullptr;
	char* output = nullptr;
	char* limit = nullptr;
	SearchOptionText shared;
};

constexpr const char* Summary =
	"Lists the senders and recipients (To, Cc) of the messages that a vek query\n"
	"matches, each address once whatever its case, most frequent first, with\n"
	"the name of its newest message that gives one. The exit status is 0 when\n"
	"addresses were listed, 1 when no message matches, 2 for errors.\n"
	"\n"
	"Examples:\n"
	"  vek address from:alice\n"
	"  vek address --output=sender --format=mutt 'date:2024..'";

constexpr Choice<Form> forms[] = {
	{"plain", Form::Plain}, {"json", Form::Json}, {"mutt", Form::Mutt}};
constexpr Choice<Which> whiches[] = {
	{"sender", Which::Senders}, {"recipients", Which::Recipients}, {"all", Which::All}};

bool
parse_options(int argc, char* argv[], const Reporter& report, Options& options)
{
	OptionText text;
	std::vector<GOptionEntry> entries{
		{"format", 'f', 0, G_OPTION_ARG_STRING, &text.format,
	         "plain (the default: Name <address>, one a line), json (an array of name, "
	         "address and count) or mutt (for query_command: a line of its own, then "
	         "address<TAB>name lines)",
	         "FORMAT"},
		{"output", 'o', 0, G_OPTION_ARG_STRING, &text.output,
	         "sender (From), recipients (To and Cc) or all (the default: both)", "WHICH"},
		{"limit", 'n', 0, G_OPTION_ARG_STRING, &text.limit,
	         "Read only the newest N matching messages (0, the default: all), which "
	         "bounds the time a query of many matches takes",
	         "N"},
	};
	if (!parse_command_line(report, Summary, std::move(entries), text.shared, argc, argv,
	                        options.answer))
		return false;
	if (!options.answer.empty())
		return true;
	if (text.format && !parse_choice(report, text.format, "format", forms, options.form))
		return false;
	if (text.output && !parse_choice(report, text.output, "output", whiches, options.which))
		return false;
	guint64 limit = 0;
	if (text.limit && !parse_count(report, text.limit, "limit", G_MAXUINT32, limit))
		return false;
	options.search.limit = static_cast<Xapian::doccount>(limit);
	return text.shared.read(report, options.search);
}

// An address as listed: the name it goes by, how often it was seen.
struct Entry {
	std::string address; // as first seen
	std::string name;    // of the newest message that gives one
	size_t count{};
};

// The addresses of hits (newest first), most frequent first; among equals
// in the order of their addresses.
std::vector<Entry>
addresses_of(const std::vector<Hit>& hits, Which which)
{
	std::map<std::string, Entry> by_key; // by the address in lower case
	const auto add = [&](const std::string& text) {
		for (auto& box : parse_mailboxes(text)) {
			if (box.addr.empty())
				continue;
			g_autofree char* key = g_utf8_casefold(box.addr.c_str(), -1);
			auto& entry = by_key[key];
			if (entry.address.empty())
				entry.address = box.addr;
			if (entry.name.empty())
				entry.name = box.name;
			++entry.count;
		}
	};
	for (const auto& hit : hits) {
		if (which != Which::Recipients)
			add(hit.record.from);
		if (which != Which::Senders) {
			add(hit.record.to);
			add(hit.record.cc);
		}
	}
	std::vector<Entry> entries;
	entries.reserve(by_key.size());
	for (auto& [key, entry] : by_key)
		entries.push_back(std::move(entry));
	std::stable_sort(entries.begin(), entries.end(),
	                 [](const Entry& a, const Entry& b) { return a.count > b.count; });
	return entries;
}

// A name or address on a line of its own, or in a column of mutt's: its
// controls (a tab, a line end) as blanks, which an encoded word may hold.
std::string
one_line(const std::string& text)
{
	return utf8_clean(text);
}

std::string
written(const std::vector<Entry>& entries, Form form)
{
	std::string out;
	switch (form) {
	case Form::Plain:
		for (const auto& entry : entries)
			out += (entry.name.empty() ? one_line(entry.address)
			                           : one_line(entry.name) + " <" +
			                                     one_line(entry.address) + ">") +
			       "\n";
		break;
	case Form::Mutt:
		// mutt takes the first line for a word to the user.
		out = format("vek address: %zu addresses\n", entries.size());
		for (const auto& entry : entries)
			out += one_line(entry.address) + "\t" + one_line(entry.name) + "\n";
		break;
	case Form::Json: {
		Json::Writer json{out};
		json.begin_array();
		for (const auto& entry : entries) {
			json.begin_object();
			add_text(json, "name", entry.name);
			add_text(json, "address", entry.address);
			json.add_member("count");
			json.add_int(static_cast<int64_t>(entry.count));
			json.end_object();
		}
		json.end_array();
		out += "\n";
		break;
	}
	}
	return out;
}

int
run(const Reporter& report, const Options& options)
{
	const auto found = run_search(report, options.search);
	if (found.hits.empty())
		return ExitNone;
	message_library_init();
	const auto entries = addresses_of(found.hits, options.which);
	message_library_shutdown();
	const auto out = written(entries, options.form);
	// JSON is UTF-8 whatever the locale; the other forms are for people
	// and mutt, who read the locale's.
	const auto bytes = options.form == Form::Json ? out : report.charset().from_utf8(out);
	std::fwrite(bytes.data(), 1, bytes.size(), stdout);
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		return report.trouble("cannot write the addresses");
	return ExitOk;
}

} // namespace

int
vek_address_main(int argc, char* argv[], const void* /* handoff */)
{
	return run_command("vek address", argc, argv, parse_options, run);
}
