// A hook is a file the user made executable, run by its path: nothing of a
// query or a configured value reaches a shell or names a program.
#include "vek-index-hooks.hh"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

using namespace VekTool;

std::string
VekTool::new_mail_query(const std::vector<std::string>& new_tags)
{
	std::string query;
	for (const auto& tag : new_tags) {
		// A tag is one word of the query; one with blanks or quotes is
		// quoted as the query language quotes.
		const bool plain = tag.find_first_of(" \t\"()") == std::string::npos;
		std::string escaped;
		for (const char c : tag) {
			if (c == '"' || c == '\\')
				escaped += '\\';
			escaped += c;
		}
		query += (query.empty() ? "" : " and ") + std::string{"tag:"} +
		         (plain ? tag : "\"" + escaped + "\"");
	}
	return query;
}

HookResult
VekTool::run_hook(const std::string& hooks_dir, const char* name, const HookRun& run)
{
	HookResult result;
	g_autofree char* path = g_build_filename(hooks_dir.c_str(), name, nullptr);
	struct stat st {};
	if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, X_OK) != 0)
		return result;
	result.ran = true;
	gchar** env = g_get_environ();
	env = g_environ_setenv(env, "VEK_MAILDIR", run.maildir.c_str(), TRUE);
	env = g_environ_setenv(env, "VEK_DATABASE", run.db.c_str(), TRUE);
	env = g_environ_setenv(env, "VEK_CONFIG", run.config.c_str(), TRUE);
	env = g_environ_setenv(env, "VEK_NEW_QUERY", run.new_query.c_str(), TRUE);
	env = g_environ_setenv(env, "VEK_ADDED", run.added.c_str(), TRUE);
	char* argv[] = {path, nullptr};
	int wait_status = 0;
	g_autoptr(GError) err = nullptr;
	const bool spawned = g_spawn_sync(run.maildir.c_str(), argv, env,
	                                  G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, nullptr,
	                                  nullptr, &wait_status, &err);
	g_strfreev(env);
	if (!spawned) {
		result.status = 126; // as a shell says of a file it cannot run
		result.problem = std::string{path} + ": " + err->message;
		return result;
	}
	if (WIFEXITED(wait_status))
		result.status = WEXITSTATUS(wait_status);
	else if (WIFSIGNALED(wait_status))
		result.status = 128 + WTERMSIG(wait_status);
	if (result.status != 0)
		result.problem = std::string{path} + " failed with exit status " +
		                 std::to_string(result.status) +
		                 (WIFSIGNALED(wait_status) ? " (killed by a signal)" : "");
	return result;
}
