// vek-query: shows how queries parse. Each query, from the command line or
// from standard input, is parsed with a field processor and its tree and
// warnings (or its tokens) are written to standard output.
//
// The user's locale serves the character set of queries, answers and
// messages only (these stay English, GLib's too, so that no line mixes two
// languages); queries are parsed in the C locale, as
// test-parser parses them, so that what the processors call (strtol and
// strptime for dates) and the form of GLib's warnings do not depend on the
// user's settings. The tokenizer needs no locale: it classifies bytes by a
// table of its own.
#include <clocale>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include <glib.h>
#include <unistd.h>

#include "utils/vek-utils.hh"
#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-notes.hh"
#include "vek-cli-report.hh"
#include "vek-query-forms.hh"
#include "vek-query-input.hh"
#include "vek-query-output.hh"
#include "vek-query-procs.hh"

using namespace VekQuery;
using namespace VekCli;

namespace {

// ExitNone: an Error left parse for some query.

constexpr const char* UsageHint = "Try 'vek-query --help' for more information.";

struct FormatEntry {
	std::string_view name;
	Format format;
};

constexpr FormatEntry Formats[] = {
	{"text", Format::Text},
	{"json", Format::Json},
};

struct Options {
	Options() = default;
	Options(const Options&) = delete;
	~Options()
	{
		g_free(processor);
		g_free(format);
		g_strfreev(queries);
	}

	gchar* processor{nullptr};
	gchar* format{nullptr};
	gboolean tokens{FALSE};
	gboolean pretty{FALSE};
	gboolean null{FALSE};
	Asked asked;
	gchar** queries{nullptr}; // kept as bytes, in the locale's character set
};

// A problem with the command line, and where to learn how it goes.
int
complain_usage(const Reporter& report, const std::string& problem)
{
	return report.trouble(problem + '\n' + UsageHint);
}

int
cannot_write(const Reporter& report, int error)
{
	return report.trouble(std::string{"cannot write standard output"} +
	                      (error ? std::string{": "} + g_strerror(error) : ""));
}

std::string
format_names()
{
	std::string names;
	for (const auto& entry : Formats)
		names += (names.empty() ? "" : ", ") + std::string{entry.name};
	return names;
}

// Fills opts from the command line, and help with the text of --help when
// it is asked for; false with problem set when the command line is bad.
bool
read_options(int& argc, char**& argv, Options& opts, std::string& help,
             std::string& problem)
{
	const GOptionEntry entries[] = {
		{"processor", 'P', 0, G_OPTION_ARG_STRING, &opts.processor,
		 "Parse with the field processor NAME (see below)", "NAME"},
		{"tokens", 't', 0, G_OPTION_ARG_NONE, &opts.tokens,
		 "Print the tokens instead of the tree", nullptr},
		{"pretty", 'p', 0, G_OPTION_ARG_NONE, &opts.pretty,
		 "Print for people: the query, carets under the warnings, the notes, "
		 "the tree one node per line",
		 nullptr},
		{"format", 0, 0, G_OPTION_ARG_STRING, &opts.format,
		 "Write text (the default) or json: one object per query", "FORMAT"},
		{"null", '0', 0, G_OPTION_ARG_NONE, &opts.null,
		 "Queries on standard input end with NUL, not with a line feed",
		 nullptr},
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &opts.queries,
		 nullptr, nullptr},
		{},
	};

	GOptionContext* context = g_option_context_new("[QUERY...]");
	g_option_context_set_summary(
		context,
		"Parses each QUERY and prints its tree, warnings and notes. With no\n"
		"QUERY, reads one query per line from standard input, and answers\n"
		"each one before it waits for the next.");
	const std::string description{
		proc_help() +
		"\nExit status: 0 when every query parsed, 1 when an internal error\n"
		"left the parser for some query, 2 for bad options, unreadable input\n"
		"or unwritable output."};
	g_option_context_set_description(context, description.c_str());
	g_option_context_add_main_entries(context, entries, nullptr);
	take_over_help(context, opts.asked);

	GError* err{nullptr};
	if (!g_option_context_parse(context, &argc, &argv, &err)) {
		problem = err->message;
		g_error_free(err);
	} else if (opts.tokens && opts.pretty)
		problem = "--tokens and --pretty exclude each other";
	if (opts.asked.help && problem.empty())
		help = help_of(context);
	g_option_context_free(context);
	return problem.empty();
}

Form
chosen_form(const Options& opts)
{
	if (opts.tokens)
		return Form::Tokens;
	return opts.pretty ? Form::Pretty : Form::Machine;
}

// The format that opts names; false when there is no such format.
bool
chosen_format(const Options& opts, Format& format)
{
	const std::string_view name{opts.format ? opts.format : Formats[0].name};
	for (const auto& entry : Formats)
		if (entry.name == name) {
			format = entry.format;
			return true;
		}
	return false;
}

// Writes text and flushes; the exit status.
int
write_and_exit(const Reporter& report, std::ostream& out, FdOutput& sink, const std::string& text)
{
	out << text;
	return sink.flush() ? ExitOk : cannot_write(report, sink.error());
}

// The queries and the answers, converted between the locale's character
// set and UTF-8 (JSON is UTF-8 in any locale), and each query's problems
// with its input said on standard error.
class QueryRun {
public:
	QueryRun(const Show& show, const Reporter& report, std::ostream& out, FdOutput& sink,
	         bool lines)
		: show_{show}, report_{report}, charset_{report.charset()}, out_{out}, sink_{sink},
		  lines_{lines}
	{
	}

	// Shows one query; false once standard output has failed.
	bool show(const std::string& query)
	{
		++number_;
		if (lines_ && query.find('\0') != std::string::npos)
			tell("parsed up to its NUL byte; the rest is ignored");
		const std::string& text{in_utf8(query)};
		if (!charset_.converts() || show_.format == Format::Json)
			note_parsed(show_query(out_, show_, text));
		else {
			std::ostringstream answer;
			note_parsed(show_query(answer, show_, text));
			out_ << charset_.from_utf8(answer.str());
		}
		return !sink_.error();
	}

	bool all_parsed() const { return all_parsed_; }

private:
	void tell(const std::string& problem) const
	{
		report_.say("query " + std::to_string(number_) + ": " + problem);
	}

	void note_parsed(bool parsed)
	{
		if (!parsed)
			all_parsed_ = false;
	}

	const std::string& in_utf8(const std::string& query)
	{
		if (!charset_.converts())
			return query;
		if (!charset_.to_utf8(query, utf8_))
			tell("not " + charset_.name() +
			     " text; each byte that is not became U+FFFD");
		return utf8_;
	}

	const Show& show_;
	const Reporter& report_;
	const Charset& charset_;
	std::ostream& out_;
	FdOutput& sink_;
	const bool lines_; // queries from lines, which a NUL does not end
	size_t number_{0};
	bool all_parsed_{true};
	std::string utf8_;
};

// Shows the queries of the command line, or else those of standard input,
// stopping at the first failed write; the exit status.
int
show_queries(const Reporter& report, const Options& opts, QueryRun& run, FdOutput& sink)
{
	int read_errno{0};
	if (opts.queries) {
		for (auto query = opts.queries; *query; ++query)
			if (!run.show(*query))
				break;
	} else
		read_errno = for_each_query(
			STDIN_FILENO, opts.null ? '\0' : '\n',
			[&](const std::string& query) { return run.show(query); },
			[&] { return sink.flush(); });

	if (!sink.flush())
		return cannot_write(report, sink.error());
	if (read_errno)
		return report.trouble(std::string{"cannot read standard input: "} +
		                      g_strerror(read_errno));
	return run.all_parsed() ? ExitOk : ExitNone;
}

} // namespace

int
main(int argc, char* argv[])
{
	Options opts;
	std::string help, problem;
	setlocale(LC_CTYPE, "");
	const Reporter report{"vek-query"};
	const bool options_ok{read_options(argc, argv, opts, help, problem)};
	setlocale(LC_ALL, "C");
	if (!options_ok)
		return complain_usage(report, problem);

	FdOutput sink{STDOUT_FILENO};
	std::ostream out{&sink};
	if (opts.asked.help)
		return write_and_exit(report, out, sink, report.charset().readable(help));
	if (opts.asked.version)
		return write_and_exit(report, out, sink, version_line("vek-query"));

	Format format{Format::Text};
	if (!chosen_format(opts, format))
		return complain_usage(report, Vek::format("unknown format '%s' (known: %s)",
		                                          opts.format, format_names().c_str()));

	NoteCollector notes;
	const std::string proc_name{opts.processor ? opts.processor : DefaultProc};
	const auto proc{make_proc(proc_name, [&](const std::string& note) {
		notes.add(note);
	})};
	if (!proc.proc)
		return complain_usage(report, Vek::format("unknown processor '%s' (known: %s)",
		                                          proc_name.c_str(), proc_names().c_str()));

	const Show show{chosen_form(opts), format, proc, notes};
	QueryRun run{show, report, out, sink, !opts.queries && !opts.null};
	try {
		return show_queries(report, opts, run, sink);
	} catch (const std::exception& ex) {
		// Not an Error (those are shown in place of the tree): the front end
		// or a processor broke down, and the next query would not fare better.
		sink.flush();
		report.say(std::string{"unexpected exception: "} + ex.what());
		return ExitNone;
	}
}
