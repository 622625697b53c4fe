// vek config: reads and writes the configuration file as notmuch config
// does: get KEY, set KEY [VALUE...], list; keys named SECTION.KEY.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

#include "vek-cli-exit.hh"
#include "vek-cli-help.hh"
#include "vek-cli-report.hh"
#include "vek-commands.hh"
#include "vek-config.hh"

using namespace Vek::Search;
using namespace VekCli;

namespace {

// Each run carries out one verb: vek_config_main parses the command line, checks the verb and its
// operand count, then reads the configuration and hands it to get, list or set. The first two
// print through write_answer, while set changes the Config in memory and then writes it. A
// ConfigError from any of these steps becomes a report.trouble exit. This text is itself a printf
// format whose one %s takes the key list, so a literal percent sign here must be doubled.
constexpr const char* Summary =
	"Reads and writes the configuration file, $XDG_CONFIG_HOME/vek/config (else\n"
	"~/.config/vek/config), in GLib's key file format:\n"
	"\n"
	"  get KEY               the value, or each of a list on a line of its own;\n"
	"                        a key that the file lacks gives its default\n"
	"  set KEY VALUE...      sets the key (several values make a list); without\n"
	"                        a value, removes it from the file\n"
	"  list                  every key as KEY=VALUE, defaults included\n"
	"\n"
	"Comments in the file are kept; the file is replaced as a whole, never\n"
	"half written. Keys are named SECTION.KEY:\n"
	"\n"
	"%s"
	"  query.NAME\n      a saved search: query:NAME in a query\n"
	"\n"
	"Examples:\n"
	"  vek config set search.exclude_tags 'deleted;spam'\n"
	"  vek config set query.inbox 'tag:inbox and not tag:archived'\n"
	"  vek config get new.tags";

constexpr const char* Description =
	"Exit status: 0 when done, 1 when get finds no value, 2 for errors.";

// The value of a known key, as list and get show it: the file's, else the
// default; "" when it has neither.
std::string
shown_value(const Config& config, const ConfigKey& key)
{
	// The null check matters because a std::string cannot be made from a null fallback.
	return config.value(key.name).value_or(key.fallback ? key.fallback : "");
}

int
get(const Reporter& report, const Config& config, const std::string& name)
{
	const ConfigKey* key = find_config_key(name);
	// A known key gets a value here even if it is empty; an unknown one stays without a value when
	// the configuration has none.
	const auto value = key ? std::optional<std::string>{shown_value(config, *key)}
	                       : config.value(name);
	// An empty value of a known key counts as none unless the key is a list. An unknown key that
	// is present but empty still prints a blank line.
	if (!value || (key && value->empty() && key->kind != ConfigKind::List))
		return ExitNone;
	std::string text;
	if (key && key->kind == ConfigKind::List)
		for (const auto& item : config_list_items(*value))
			text += item + "\n";
	else
		text = *value + "\n";
	return write_answer(report, text);
}

int
list(const Reporter& report, const Config& config)
{
	std::string text;
	// Known keys come first, in table order. One whose fallback is "" is listed as "KEY=", one
	// with neither value nor fallback is left out.
	for (const auto& key : config_keys)
		if (config.value(key.name) || key.fallback)
			text += std::string{key.name} + "=" + shown_value(config, key) + "\n";
	// Known keys were printed above, so skipping them here keeps them from appearing twice.
	for (const auto& [name, value] : config.entries())
		if (!find_config_key(name))
			text += name + "=" + value + "\n";
	return write_answer(report, text);
}

int
set(const Reporter& report, Config& config, const std::string& name,
    const std::vector<std::string>& values)
{
	if (values.empty())
		config.unset(name);
	else
		config.set(name, values);
	// Both branches change only the Config object until this call.
	config.write();
	(void)report;
	return ExitOk;
}

} // namespace

int
vek_config_main(int argc, char* argv[], const void*)
{
	// GLib converts string arguments from the locale's charset to UTF-8, so this must precede
	// parsing.
	setlocale(LC_CTYPE, "");
	const Reporter report{"vek config"};
	Asked asked;
	char** words = nullptr;
	const GOptionEntry entries[] = {
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &words, nullptr, nullptr},
		{}};
	g_set_prgname("vek config");
	g_autoptr(GOptionContext)
		context = g_option_context_new("get KEY | set KEY [VALUE...] | list");
	std::string keys;
	for (const auto& key : config_keys) {
		g_autofree char* line = g_strdup_printf("  %s\n      %s\n", key.name, key.about);
		keys += line;
	}
	g_autofree char* summary = g_strdup_printf(Summary, keys.c_str());
	g_option_context_set_summary(context, summary);
	g_option_context_set_description(context, Description);
	g_option_context_add_main_entries(context, entries, nullptr);
	take_over_help(context, asked);
	g_autoptr(GError) err = nullptr;
	const bool parsed = g_option_context_parse(context, &argc, &argv, &err);
	// Stays empty when parsing failed, so the error is reported rather than help.
	const std::string help = !parsed         ? ""
	                         : asked.help    ? help_of(context)
	                         : asked.version ? version_line("vek")
	                                         : "";
	setlocale(LC_ALL, "C");
	std::vector<std::string> args;
	// The array stays null when no operands were given.
	for (char** word = words; word && *word; ++word)
		args.emplace_back(*word);
	g_strfreev(words);
	if (!parsed)
		return report.trouble(std::string{err->message} + "; see 'vek config --help'");
	if (!help.empty())
		return write_answer(report, help);
	const std::string verb = args.empty() ? "" : args[0];
	const size_t operands = args.empty() ? 0 : args.size() - 1;
	// "set query.inbox" has one operand and passes, as a removal; "get" with two keys is refused.
	if (!(verb == "get" && operands == 1) && !(verb == "set" && operands >= 1) &&
	    !(verb == "list" && operands == 0))
		return report.trouble("give get KEY, set KEY [VALUE...] or list; see 'vek config "
		                      "--help'");
	try {
		Config config = Config::read();
		if (verb == "get")
			return get(report, config, args[1]);
		if (verb == "list")
			return list(report, config);
		// At least one operand is certain here, so begin() + 2 is at most end(); equal to it, the
		// list is empty and set removes the key.
		return set(report, config, args[1], {args.begin() + 2, args.end()});
	} catch (const ConfigError& e) {
		return report.trouble(e.what());
	}
}
