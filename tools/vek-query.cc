// vek-query: shows how queries parse. Each query, from the command line or
// from standard input, is parsed with a field processor and its tree and
// warnings (or its tokens) are written to standard output.
//
// The user's locale serves the options and GLib's help only; queries are
// parsed in the C locale, as test-parser parses them, so that what the
// processors call (strtol and strptime for dates) and the form of GLib's
// warnings do not depend on the user's settings. The tokenizer needs no
// locale: it classifies bytes by a table of its own.
#include <clocale>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <glib.h>

#include "utils/vek-utils.hh"
#include "vek-query-forms.hh"
#include "vek-query-input.hh"
#include "vek-query-procs.hh"

using namespace VekQuery;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitInternalError = 1; // an Error left parse for some query
constexpr int ExitTrouble = 2;       // bad options, unreadable input

struct Options {
	Options() = default;
	Options(const Options&) = delete;
	~Options()
	{
		g_free(processor);
		g_strfreev(queries);
	}

	gchar* processor{nullptr};
	gboolean tokens{FALSE};
	gboolean pretty{FALSE};
	gboolean null{FALSE};
	gboolean version{FALSE};
	gchar** queries{nullptr}; // kept as bytes: a query needs no charset
};

int
complain(const std::string& problem)
{
	std::cerr << "vek-query: " << problem << '\n';
	return ExitTrouble;
}

// Fills opts from the command line; false with problem set when it is bad.
bool
read_options(int& argc, char**& argv, Options& opts, std::string& problem)
{
	const GOptionEntry entries[] = {
		{"processor", 'P', 0, G_OPTION_ARG_STRING, &opts.processor,
		 "Parse with the field processor NAME (see below)", "NAME"},
		{"tokens", 't', 0, G_OPTION_ARG_NONE, &opts.tokens,
		 "Print the tokens instead of the tree", nullptr},
		{"pretty", 'p', 0, G_OPTION_ARG_NONE, &opts.pretty,
		 "Print for people: the query, carets under the warnings, the tree "
		 "one node per line",
		 nullptr},
		{"null", '0', 0, G_OPTION_ARG_NONE, &opts.null,
		 "Queries on standard input end with NUL, not with a line feed",
		 nullptr},
		{"version", 0, 0, G_OPTION_ARG_NONE, &opts.version,
		 "Print the version and exit", nullptr},
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &opts.queries,
		 nullptr, nullptr},
		{},
	};

	GOptionContext* context = g_option_context_new("[QUERY...]");
	g_option_context_set_summary(
		context,
		"Parses each QUERY and prints its tree and warnings. With no QUERY,\n"
		"reads one query per line from standard input.");
	const std::string description{
		proc_help() +
		"\nExit status: 0 when every query parsed, 1 when an internal error\n"
		"left the parser for some query, 2 for bad options or unreadable "
		"input."};
	g_option_context_set_description(context, description.c_str());
	g_option_context_add_main_entries(context, entries, nullptr);

	GError* err{nullptr};
	if (!g_option_context_parse(context, &argc, &argv, &err)) {
		problem = err->message;
		g_error_free(err);
	} else if (opts.tokens && opts.pretty)
		problem = "--tokens and --pretty exclude each other";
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

// Everything written so far, out; false when standard output fails.
bool
flush_output()
{
	std::cout.flush();
	return static_cast<bool>(std::cout);
}

// Shows the queries of the command line, or else those of standard input;
// the exit status.
int
show_queries(const Options& opts, Vek::ProcPtr proc)
{
	const Form form{chosen_form(opts)};
	bool all_parsed{true};
	const QueryFunc show = [&](const std::string& query) {
		if (!show_query(std::cout, form, query, proc))
			all_parsed = false;
	};

	int read_errno{0};
	if (opts.queries)
		for (auto query = opts.queries; *query; ++query)
			show(*query);
	else
		read_errno = for_each_query(stdin, opts.null ? '\0' : '\n', show);

	if (!flush_output())
		return complain("cannot write standard output");
	if (read_errno)
		return complain(std::string{"cannot read standard input: "} +
		                g_strerror(read_errno));
	return all_parsed ? ExitOk : ExitInternalError;
}

} // namespace

int
main(int argc, char* argv[])
{
	// Output is buffered apart from C stdio; no line is flushed on its own.
	std::ios::sync_with_stdio(false);

	Options opts;
	std::string problem;
	setlocale(LC_ALL, "");
	const bool options_ok{read_options(argc, argv, opts, problem)};
	setlocale(LC_ALL, "C");
	if (!options_ok)
		return complain(problem);

	if (opts.version) {
		std::cout << "vek-query " VEK_VERSION "\n";
		return flush_output() ? ExitOk : complain("cannot write standard output");
	}

	const std::string proc_name{opts.processor ? opts.processor : DefaultProc};
	const auto proc{make_proc(proc_name)};
	if (!proc)
		return complain(Vek::format("unknown processor '%s' (known: %s)",
		                            proc_name.c_str(), proc_names().c_str()));

	try {
		return show_queries(opts, proc);
	} catch (const std::exception& ex) {
		// Not an Error (those are shown in place of the tree): the front end
		// or a processor broke down, and the next query would not fare better.
		flush_output();
		std::cerr << "vek-query: unexpected exception: " << ex.what() << '\n';
		return ExitInternalError;
	}
}
