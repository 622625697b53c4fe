// The user's hooks around a `vek index` run: executable files in the
// configuration directory's hooks/, run as they are (no shell), with what
// the run is about in their environment.
#ifndef VEK_INDEX_HOOKS_HH__
#define VEK_INDEX_HOOKS_HH__

#include <string>
#include <vector>

namespace VekTool {

// What a hook learns of the run, as VEK_MAILDIR, VEK_DATABASE,
// VEK_CONFIG, VEK_NEW_QUERY (the messages that got the tags of new mail)
// and VEK_ADDED (the number of messages the run added; "" before it).
struct HookRun {
	std::string maildir;
	std::string db;
	std::string config;
	std::string new_query;
	std::string added;
};

// The query of the messages that carry every tag of new mail:
// "tag:inbox and tag:unread" for {"inbox", "unread"}.
std::string new_mail_query(const std::vector<std::string>& new_tags);

struct HookResult {
	bool ran{};
	int status{};        // as an exit status: 128 + N for signal N
	std::string problem; // why it did not run or failed, naming it
};

// Runs hooks_dir/name when it is an executable file, in the Maildir, with
// standard input, output and error the program's own; waits for it.
HookResult run_hook(const std::string& hooks_dir, const char* name, const HookRun& run);

} // namespace VekTool

#endif /* VEK_INDEX_HOOKS_HH__ */
