/* The support library: free functions over POSIX and GLib for paths and
 * directories, errors, the play program and output in the locale's
 * character set. */

/* wordexp, glob with its own directory functions, realpath, lstat, setsid,
 * explicit_bzero and the DT_ codes are outside strict C11. */
#define _GNU_SOURCE

/* Every record of this library (warnings and precondition reports) has no
 * log domain, whatever the build defines. */
#undef G_LOG_DOMAIN

#include "vek-util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wordexp.h>

#include <glib/gprintf.h>

/* Paths and directories */

/* What realpath writes: at most PATH_MAX bytes and the NUL. */
#define RESOLVED_PATH_SIZE (PATH_MAX + 1)

/* The longest text that can name a path: PATH_MAX counts the NUL. Longer
 * text is refused before wordexp sees it. */
#define MAX_PATH_TEXT (PATH_MAX - 1)

/* How deep ${...}, $((...)), $[...] and parentheses may nest. wordexp recurses once
 * per level, some 350 bytes of stack each (800 levels of "${a-" took 300 KB),
 * and no path needs more than a few. */
#define MAX_EXPANSION_DEPTH 16

/* How many directory entries a pathname pattern may read in all. A shell
 * would expand the whole pattern before the first word is kept, and
 * "/x/x/x/x/x/x/x" with a star for each x reads millions of entries (34 s
 * and 1.8 GB); ten thousand are more than a directory named by a pattern
 * holds, and are read in some 20 ms. */
#define MAX_PATTERN_ENTRIES 10000

/* Stands before a pattern character that wordexp is to pass on as text, so
 * that the pattern is expanded here, within MAX_PATTERN_ENTRIES. Text that
 * holds this byte and a pattern is refused. */
#define PATTERN_MARK '\001'

static gboolean
is_pattern_char(char kar)
{
	return kar == '*' || kar == '?' || kar == '[';
}

/* The end of the quoted text that starts at path[pos] (a quote), just past
 * its closing quote, or 0 when it is not closed. Within double quotes a
 * backslash escapes the next character. */
static size_t
skip_quoted(const char* path, size_t pos)
{
	const char quote = path[pos];
	for (size_t i = pos + 1; path[i] != '\0'; ++i) {
		if (path[i] == quote)
			return i + 1;
		if (quote == '"' && path[i] == '\\' && path[i + 1] != '\0')
			++i;
	}
	return 0;
}

/* The end of the expansion ${...}, $((...)), $[...] or $(...) whose "$" is at
 * path[pos], just past its closing bracket; 0 when it is not closed, nests
 * deeper than MAX_EXPANSION_DEPTH or holds a pattern character. wordexp
 * expands no pattern inside, so one there could only mean that this scan
 * and wordexp disagree on where the expansion ends. */
static size_t
skip_expansion(const char* path, size_t pos)
{
	unsigned depth = 0;
	for (size_t i = pos + 1; path[i] != '\0'; ++i) {
		const char kar = path[i];
		if (kar == '{' || kar == '(' || (kar == '[' && path[i - 1] == '$')) {
			if (++depth > MAX_EXPANSION_DEPTH)
				return 0;
		} else if (kar == '}' || kar == ')' || kar == ']') {
			if (--depth == 0)
				return i + 1;
		} else if (kar == '\'' || kar == '"') {
			const size_t end = skip_quoted(path, i);
			if (end == 0)
				return 0;
			i = end - 1;
		} else if (kar == '\\' && path[i + 1] != '\0')
			++i;
		else if (is_pattern_char(kar))
			return 0;
	}
	return 0;
}

/* Whether an arithmetic expansion at open ("$((" or "$[") is sure to hold
 * text for wordexp to evaluate: glibc's (2.36) dereferences a null pointer
 * when it is empty, "$(())" and "$[]", or holds expansions that give
 * nothing, "$(($unset))". Scanned as raw text up to its closing bracket,
 * whatever the quotes, so that no reading of them lets one through: an
 * expansion inside, or no closing bracket, is refused too. */
static gboolean
is_safe_arithmetic(const char* open)
{
	const gboolean brackets = open[1] == '[';
	const char left = brackets ? '[' : '(';
	const char right = brackets ? ']' : ')';
	const char* body = open + (brackets ? 2 : 3);
	unsigned depth = brackets ? 1 : 2;

	const char* end = body;
	for (; *end != '\0' && depth > 0; ++end) {
		if (*end == left)
			++depth;
		else if (*end == right)
			--depth;
		else if (*end == '$' || *end == '`')
			return FALSE;
	}
	const size_t closing = brackets ? 1 : 2;
	return depth == 0 && (size_t)(end - body) > closing;
}

/* Whether the parameter expansion at open ("${") assigns, "${name=word}" or
 * "${name:=word}": wordexp would set the variable in the environment of the
 * process, so that expanding a path could change, say, the play program. */
static gboolean
is_assignment(const char* open)
{
	const char* kar = open + 2;
	while (g_ascii_isalnum(*kar) || *kar == '_')
		++kar;
	return kar[0] == '=' || (kar[0] == ':' && kar[1] == '=');
}

/* Whether path holds text that wordexp must not see: an assignment, an
 * arithmetic expansion that is_safe_arithmetic refuses, and "$@" (the
 * program's own arguments, meaningless in a path), on which glibc's (2.36)
 * crashes inside ${...} or $((...)). Looked for whatever the quotes. */
static gboolean
is_unsafe_for_wordexp(const char* path)
{
	for (const char* dollar = path; (dollar = strchr(dollar, '$')); ++dollar) {
		if (dollar[1] == '@' || (dollar[1] == '{' && dollar[2] == '@'))
			return TRUE;
		if (dollar[1] == '{' && is_assignment(dollar))
			return TRUE;
		const gboolean arithmetic = dollar[1] == '[' || (dollar[1] == '(' && dollar[2] == '(');
		if (arithmetic && !is_safe_arithmetic(dollar))
			return TRUE;
	}
	return FALSE;
}

/* path for wordexp, with every pattern character that wordexp would expand
 * (one outside quotes and expansions) escaped behind PATTERN_MARK; NULL for
 * text to refuse. *patterns tells whether there was one. */
static char*
mark_patterns(const char* path, gboolean* patterns)
{
	g_autoptr(GString) marked = g_string_sized_new(strlen(path));
	*patterns = FALSE;
	size_t i = 0;
	while (path[i] != '\0') {
		const char kar = path[i];
		size_t end = i + 1;
		if (kar == '\\' && path[i + 1] != '\0')
			end = i + 2;
		else if (kar == '\'' || kar == '"')
			end = skip_quoted(path, i);
		else if (kar == '$' && path[i + 1] != '\0' && strchr("{([", path[i + 1]))
			end = skip_expansion(path, i);
		else if (is_pattern_char(kar)) {
			g_string_append_c(marked, PATTERN_MARK);
			g_string_append_c(marked, '\\');
			*patterns = TRUE;
		}
		if (end == 0) /* unclosed, too deep: wordexp would fail or overflow */
			return NULL;
		g_string_append_len(marked, path + i, (gssize)(end - i));
		i = end;
	}
	if (*patterns && strchr(path, PATTERN_MARK))
		return NULL;
	return g_string_free(g_steal_pointer(&marked), FALSE);
}

/* Entries left to the pattern being expanded, and whether it wanted more. */
static _Thread_local size_t pattern_entries_left;
static _Thread_local gboolean pattern_too_costly;

static void*
pattern_opendir(const char* name)
{
	return opendir(name);
}

static struct dirent*
pattern_readdir(void* dir)
{
	if (pattern_entries_left == 0) {
		pattern_too_costly = TRUE;
		return NULL;
	}
	--pattern_entries_left;
	return readdir(dir);
}

static void
pattern_closedir(void* dir)
{
	closedir(dir);
}

static int
pattern_stat(const char* restrict name, struct stat* restrict statbuf)
{
	return stat(name, statbuf);
}

static int
pattern_lstat(const char* restrict name, struct stat* restrict statbuf)
{
	return lstat(name, statbuf);
}

/* The first path that pattern matches, in the order a shell sorts them;
 * pattern itself, its escapes removed, when nothing matches; NULL when the
 * expansion would read more than MAX_PATTERN_ENTRIES entries. */
static char*
first_match(const char* pattern, const char* unmatched)
{
	glob_t matches = {0};
	matches.gl_opendir = pattern_opendir;
	matches.gl_readdir = pattern_readdir;
	matches.gl_closedir = pattern_closedir;
	matches.gl_stat = pattern_stat;
	matches.gl_lstat = pattern_lstat;
	pattern_entries_left = MAX_PATTERN_ENTRIES;
	pattern_too_costly = FALSE;

	const int rv = glob(pattern, GLOB_ALTDIRFUNC, NULL, &matches);
	char* first = NULL;
	if (!pattern_too_costly && rv != GLOB_NOSPACE)
		first = g_strdup(rv == 0 && matches.gl_pathc > 0 ? matches.gl_pathv[0] : unmatched);
	globfree(&matches);
	return first;
}

/* The word that wordexp gave for a marked path, with its pattern expanded:
 * each marked character is a pattern character, every other one stands for
 * itself. */
static char*
expand_marked(const char* word)
{
	g_autoptr(GString) pattern = g_string_new(NULL);
	g_autoptr(GString) unmatched = g_string_new(NULL);
	for (const char* kar = word; *kar != '\0'; ++kar) {
		if (*kar == PATTERN_MARK) {
			if (!is_pattern_char(kar[1]))
				return NULL; /* not a mark of ours */
			++kar;
		} else if (is_pattern_char(*kar) || *kar == '\\')
			g_string_append_c(pattern, '\\');
		g_string_append_c(pattern, *kar);
		g_string_append_c(unmatched, *kar);
	}
	return first_match(pattern->str, unmatched->str);
}

static char*
do_wordexp(const char* path)
{
	if (is_unsafe_for_wordexp(path))
		return NULL;

	gboolean patterns = FALSE;
	g_autofree char* marked = mark_patterns(path, &patterns);
	if (!marked)
		return NULL;

	wordexp_t wexp;
	const int rv = wordexp(marked, &wexp, WRDE_NOCMD);
	if (rv != 0) {
		/* Only a lack of memory leaves words behind to free. */
		if (rv == WRDE_NOSPACE)
			wordfree(&wexp);
		return NULL;
	}

	char* dir = NULL;
	if (wexp.we_wordc > 0)
		dir = patterns ? expand_marked(wexp.we_wordv[0]) : g_strdup(wexp.we_wordv[0]);
	wordfree(&wexp);
	return dir;
}

char*
vek_util_dir_expand(const char* path)
{
	g_return_val_if_fail(path, NULL);

	if (strnlen(path, MAX_PATH_TEXT + 1) > MAX_PATH_TEXT)
		return NULL;

	g_autofree char* dir = do_wordexp(path);
	if (!dir)
		return NULL;

	/* Nothing to resolve: the caller gets the expanded text. */
	if (access(dir, F_OK) != 0)
		return g_steal_pointer(&dir);

	char resolved[RESOLVED_PATH_SIZE];
	return realpath(dir, resolved) ? g_strdup(resolved) : NULL;
}

/* The cache-directory buffer; as big as a path may be on Linux. */
#define CACHE_DIR_SIZE 4096

/* A new cache directory is for its owner alone. */
#define CACHE_DIR_MODE 0700

/* Why dir, just made or found, is not a directory of this user's that only
 * this user can change; NULL when it is one. A shared temporary directory
 * lets anyone make the name first. */
static const char*
unsafe_dir_reason(const char* dir)
{
	struct stat statbuf;
	if (lstat(dir, &statbuf) != 0)
		return strerror(errno);
	if (S_ISLNK(statbuf.st_mode))
		return "a symbolic link";
	if (!S_ISDIR(statbuf.st_mode))
		return "not a directory";
	if (statbuf.st_uid != getuid())
		return "owned by another user";
	if (statbuf.st_mode & (S_IWGRP | S_IWOTH))
		return "writable by others";
	return NULL;
}

/* Writes the cache-directory path into cachedir and makes sure that it names
 * the user's own directory, making it when it is missing; FALSE, with a
 * warning, when it cannot be had safely. */
static gboolean
make_cache_dir(char* cachedir, size_t size)
{
	const gint len = g_snprintf(cachedir, size, "%s%cvek-%u", g_get_tmp_dir(),
				    G_DIR_SEPARATOR, (unsigned)getuid());
	/* Cut short, the name would lose the user id and be shared. */
	if (len < 0 || (size_t)len >= size) {
		g_log(NULL, G_LOG_LEVEL_WARNING, "temporary directory too long for a cache directory");
		return FALSE;
	}

	if (mkdir(cachedir, CACHE_DIR_MODE) != 0 && errno != EEXIST) {
		g_log(NULL, G_LOG_LEVEL_WARNING, "failed to create %s: %s", cachedir, strerror(errno));
		return FALSE;
	}

	const char* reason = unsafe_dir_reason(cachedir);
	if (reason) {
		g_log(NULL, G_LOG_LEVEL_WARNING, "unsafe cache directory %s: %s", cachedir, reason);
		return FALSE;
	}
	return TRUE;
}

const char*
vek_util_cache_dir(void)
{
	static char cachedir[CACHE_DIR_SIZE];

	if (make_cache_dir(cachedir, sizeof(cachedir)))
		return cachedir;

	/* A pointer from an earlier call must not name what was refused. */
	cachedir[0] = '\0';
	return NULL;
}

gboolean
vek_util_check_dir(const char* path, gboolean readable, gboolean writeable)
{
	if (!path)
		return FALSE;

	const int mode = F_OK | (readable ? R_OK : 0) | (writeable ? W_OK : 0);
	if (access(path, mode) != 0)
		return FALSE;

	struct stat statbuf;
	if (stat(path, &statbuf) != 0)
		return FALSE;

	return S_ISDIR(statbuf.st_mode) ? TRUE : FALSE;
}

char*
vek_util_guess_maildir(void)
{
	const char* mdir = g_getenv("MAILDIR");
	if (mdir && vek_util_check_dir(mdir, TRUE, FALSE))
		return g_strdup(mdir);

	const char* home = g_get_home_dir();
	if (!home)
		return NULL;

	g_autofree char* candidate = g_strdup_printf("%s%cMaildir", home, G_DIR_SEPARATOR);
	return vek_util_check_dir(candidate, TRUE, FALSE) ? g_steal_pointer(&candidate) : NULL;
}

gboolean
vek_util_create_dir_maybe(const char* path, mode_t mode, gboolean nowarn)
{
	g_return_val_if_fail(path, FALSE);

	/* errno says why on failure, for callers that report it with nowarn;
	 * a warning must not change it. */
	struct stat statbuf;
	if (stat(path, &statbuf) == 0) {
		const int why = !S_ISDIR(statbuf.st_mode)        ? ENOTDIR
		                : access(path, R_OK | W_OK) != 0 ? errno
		                                                 : 0;
		if (why != 0) {
			if (!nowarn)
				g_log(NULL, G_LOG_LEVEL_WARNING, "not a read-writabledirectory: %s",
				      path);
			errno = why;
			return FALSE;
		}
	}

	if (g_mkdir_with_parents(path, (int)mode) != 0) {
		const int why = errno;
		if (!nowarn)
			g_log(NULL, G_LOG_LEVEL_WARNING, "failed to create %s: %s", path,
			      strerror(why));
		errno = why;
		return FALSE;
	}

	return TRUE;
}

int
vek_util_create_writeable_fd(const char* path, mode_t mode, gboolean overwrite)
{
	errno = 0;

	g_return_val_if_fail(path, -1);

	const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
	return open(path, flags, mode);
}

/* Length of "file://". */
#define FILE_URL_PREFIX_LEN 7

gboolean
vek_util_is_local_file(const char* path)
{
	g_return_val_if_fail(path, FALSE);

	if (g_ascii_strncasecmp(path, "file://", FILE_URL_PREFIX_LEN) == 0)
		return TRUE;

	return access(path, R_OK) == 0 ? TRUE : FALSE;
}

guint8
vek_util_get_dtype(const char* path, gboolean use_lstat)
{
	g_return_val_if_fail(path, DT_UNKNOWN);

	struct stat statbuf;
	const int rv = use_lstat ? lstat(path, &statbuf) : stat(path, &statbuf);
	if (rv != 0) {
		g_log(NULL, G_LOG_LEVEL_WARNING, "%sstat failed on %s: %s", use_lstat ? "l" : "",
		      path, strerror(errno));
		return DT_UNKNOWN;
	}

	if (S_ISREG(statbuf.st_mode))
		return DT_REG;
	if (S_ISDIR(statbuf.st_mode))
		return DT_DIR;
	if (S_ISLNK(statbuf.st_mode))
		return DT_LNK;
	return DT_UNKNOWN;
}

static gboolean
ends_component(char kar)
{
	return kar == '\0' || kar == G_DIR_SEPARATOR;
}

/* Keeps the first keep bytes of canon, its root, and rewrites the rest in
 * place, component by component: "." and empty components go, ".." takes
 * the component before it (never the root) with it. One pass, writing never
 * ahead of reading, so that any path costs time in proportion to its
 * length. */
static void
canonicalize_components(char* canon, size_t start, size_t keep)
{
	size_t out = keep;
	size_t in = start;
	while (canon[in] != '\0') {
		size_t end = in;
		while (!ends_component(canon[end]))
			++end;
		const size_t len = end - in;

		if (len == 2 && canon[in] == '.' && canon[in + 1] == '.') {
			while (out > keep && canon[out - 1] != G_DIR_SEPARATOR)
				--out;
			if (out > keep)
				--out; /* the separator before the component */
		} else if (len > 0 && !(len == 1 && canon[in] == '.')) {
			if (out > keep)
				canon[out++] = G_DIR_SEPARATOR;
			memmove(canon + out, canon + in, len);
			out += len;
		}

		in = canon[end] != '\0' ? end + 1 : end;
	}
	canon[out] = '\0';
}

gchar*
vek_canonicalize_filename(const gchar* filename, const gchar* relative_to)
{
	g_return_val_if_fail(relative_to == NULL || g_path_is_absolute (relative_to), NULL);
	g_return_val_if_fail(filename, NULL);

	char* canon;
	if (g_path_is_absolute(filename))
		canon = g_strdup(filename);
	else {
		g_autofree char* cwd = relative_to ? NULL : g_get_current_dir();
		canon = g_build_filename(relative_to ? relative_to : cwd, filename, NULL);
	}

	const char* after_root = g_path_skip_root(canon);
	if (!after_root) {
		g_free(canon);
		return g_build_filename(G_DIR_SEPARATOR_S, filename, NULL);
	}
	const size_t start = (size_t)(after_root - canon);

	/* POSIX gives a path that begins with exactly two slashes a meaning of
	 * its own; three or more mean the same as one. */
	canonicalize_components(canon, start, start > 2 ? 1 : start);
	return canon;
}

/* Errors, external programs and console output */

/* The quark; a gsize because g_once_init_enter needs a pointer-sized
 * location. A quark is never 0, so 0 stands for "not yet". */
static gsize error_domain;

GQuark
vek_util_error_quark(void)
{
	if (g_once_init_enter(&error_domain))
		g_once_init_leave(&error_domain, g_quark_from_static_string("vek-error-quark"));

	return (GQuark)error_domain;
}

gboolean
vek_util_g_set_error(GError** err, VekError errcode, const char* frm, ...)
{
	g_return_val_if_fail(frm, FALSE);

	if (!err || *err)
		return FALSE;

	g_autofree char* msg = NULL;
	va_list ap;
	va_start(ap, frm);
	const gint len = g_vasprintf(&msg, frm, ap);
	va_end(ap);

	/* "%s", so that a percent sign in the message stays as it is. */
	g_set_error(err, vek_util_error_quark(), errcode, "%s", len >= 0 ? msg : "");

	return FALSE;
}

gboolean
vek_util_supports(VekFeature feature)
{
	if ((feature & VEK_FEATURE_GNUPLOT) && !vek_util_program_in_path("gnuplot"))
		return FALSE;

	return TRUE;
}

static gboolean
is_program(const char* path)
{
	return g_file_test(path, G_FILE_TEST_IS_EXECUTABLE) &&
	       !g_file_test(path, G_FILE_TEST_IS_DIR);
}

/* The program to run for prog: a name with a slash in it as it is, a bare
 * name only in the absolute directories of PATH. A relative or empty entry
 * of PATH would name the current directory, and with PATH unset GLib would
 * search a default path that ends with it: either would run a program
 * planted there. */
static char*
find_program(const char* prog)
{
	if (strchr(prog, G_DIR_SEPARATOR))
		return is_program(prog) ? g_strdup(prog) : NULL;

	const char* path = g_getenv("PATH");
	if (!path || prog[0] == '\0')
		return NULL;

	g_auto(GStrv) dirs = g_strsplit(path, G_SEARCHPATH_SEPARATOR_S, -1);
	for (char** dir = dirs; *dir; ++dir) {
		if (!g_path_is_absolute(*dir))
			continue;
		g_autofree char* candidate = g_build_filename(*dir, prog, NULL);
		if (is_program(candidate))
			return g_steal_pointer(&candidate);
	}
	return NULL;
}

gboolean
vek_util_program_in_path(const char* prog)
{
	g_return_val_if_fail(prog, FALSE);

	g_autofree char* fullpath = find_program(prog);
	return fullpath != NULL;
}

/* The play program in a session of its own, without the caller's
 * controlling terminal. Runs in the child, between fork and exec. */
static void
maybe_setsid(G_GNUC_UNUSED gpointer user_data)
{
	(void)setsid();
}

/* path as the play program's one argument, or NULL when it is no file and
 * no URL. The program would take an argument that begins with "-" for an
 * option. Such a local path is relative (an absolute one begins with "/" and
 * a "file://" URL with "f"), so "./" before it names the same file. A
 * non-local one is no URL at all, as a URL begins with its scheme, a letter;
 * and "--" cannot end the options, since xdg-open refuses it. An empty path
 * names nothing. */
static char*
play_argument(const char* path)
{
	if (path[0] != '-' && path[0] != '\0')
		return g_strdup(path);
	if (vek_util_is_local_file(path))
		return g_strconcat(".", G_DIR_SEPARATOR_S, path, NULL);
	return NULL;
}

gboolean
vek_util_play(const char* path, gboolean allow_local, gboolean allow_remote, GError** err)
{
	g_return_val_if_fail(path, FALSE);
	g_return_val_if_fail(vek_util_is_local_file (path) || allow_remote, FALSE);
	g_return_val_if_fail(!vek_util_is_local_file (path) || allow_local, FALSE);

	g_autofree char* arg = play_argument(path);
	if (!arg)
		return vek_util_g_set_error(err, VEK_ERROR_FILE_INVALID_NAME,
					    "not a file or URL: '%s'", path);

	const char* prog = g_getenv("VEK_PLAY_PROGRAM");
	if (!prog)
		prog = "xdg-open";

	g_autofree char* fullpath = find_program(prog);
	if (!fullpath)
		return vek_util_g_set_error(err, VEK_ERROR_FILE_CANNOT_EXECUTE,
					    "cannot find '%s' in path", prog);

	/* The program found is the one run, under the name it was asked by. */
	char* argv[] = {fullpath, (char*)prog, arg, NULL};
	return g_spawn_async(NULL, argv, NULL, G_SPAWN_FILE_AND_ARGV_ZERO, maybe_setsid, NULL,
			     NULL, NULL);
}

/* The answer of the first call: -1 before it, then 1 or 0. is_utf8_init
 * guards it, as g_once_init_enter needs a location that starts at 0. */
static int is_utf8 = -1;
static gsize is_utf8_init;

gboolean
vek_util_locale_is_utf8(void)
{
	if (g_once_init_enter(&is_utf8_init)) {
		is_utf8 = g_get_charset(NULL) ? 1 : 0;
		g_once_init_leave(&is_utf8_init, 1);
	}

	return is_utf8 != 0;
}

gboolean
vek_util_fputs_encoded(const char* str, FILE* stream)
{
	g_return_val_if_fail(str, FALSE);
	g_return_val_if_fail(stream, FALSE);

	if (vek_util_locale_is_utf8())
		return fputs(str, stream) != EOF;

	g_autofree char* conv = NULL;
	if (g_utf8_validate(str, -1, NULL))
		conv = g_locale_from_utf8(str, -1, NULL, NULL, NULL);
	if (!conv)
		conv = g_strescape(str, "\n\t");

	return fputs(conv, stream) != EOF;
}

static gboolean
print_args(FILE* stream, const char* frm, va_list args)
{
	/* NULL when GLib cannot produce the text, as for "%ls" with a character
	 * that the locale cannot hold: nothing is written then. */
	g_autofree char* str = g_strdup_vprintf(frm, args);
	return str ? vek_util_fputs_encoded(str, stream) : FALSE;
}

gboolean
vek_util_print_encoded(const char* frm, ...)
{
	g_return_val_if_fail(frm, FALSE);

	va_list args;
	va_start(args, frm);
	const gboolean ok = print_args(stdout, frm, args);
	va_end(args);
	return ok;
}

gboolean
vek_util_printerr_encoded(const char* frm, ...)
{
	g_return_val_if_fail(frm, FALSE);

	va_list args;
	va_start(args, frm);
	const gboolean ok = print_args(stderr, frm, args);
	va_end(args);
	return ok;
}

/* The signals that end a prompt: the terminal gets its echo back before the
 * signal goes on to the handler that was there before. */
static const int prompt_signals[] = {SIGINT, SIGTERM};

/* What a signal during the prompt puts back: the terminal's settings and the
 * handlers that were there before. */
static int prompt_tty = -1;
static struct termios prompt_saved_tty;
static struct sigaction prompt_saved_actions[G_N_ELEMENTS(prompt_signals)];

static void
restore_prompt_signals(void)
{
	for (size_t i = 0; i != G_N_ELEMENTS(prompt_signals); ++i)
		sigaction(prompt_signals[i], &prompt_saved_actions[i], NULL);
}

/* Async-signal-safe: tcsetattr, sigaction and raise only. The signal is
 * blocked until this handler returns, then reaches the restored handler. */
static void
restore_tty_and_reraise(int sig)
{
	tcsetattr(prompt_tty, TCSAFLUSH, &prompt_saved_tty);
	restore_prompt_signals();
	raise(sig);
}

/* Turns off the echo of the terminal fd, with handlers that turn it back on
 * when the prompt is ended by a signal; FALSE when fd is no terminal. */
static gboolean
echo_off(int fd)
{
	if (tcgetattr(fd, &prompt_saved_tty) != 0)
		return FALSE;
	prompt_tty = fd;

	struct sigaction action = {0};
	action.sa_handler = restore_tty_and_reraise;
	sigemptyset(&action.sa_mask);
	for (size_t i = 0; i != G_N_ELEMENTS(prompt_signals); ++i)
		sigaddset(&action.sa_mask, prompt_signals[i]);
	for (size_t i = 0; i != G_N_ELEMENTS(prompt_signals); ++i) {
		sigaction(prompt_signals[i], NULL, &prompt_saved_actions[i]);
		/* An ignored signal stays ignored: it cannot end the prompt. */
		if (prompt_saved_actions[i].sa_handler != SIG_IGN)
			sigaction(prompt_signals[i], &action, NULL);
	}

	struct termios silent = prompt_saved_tty;
	silent.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
	tcsetattr(fd, TCSAFLUSH, &silent);
	return TRUE;
}

static void
echo_on(void)
{
	tcsetattr(prompt_tty, TCSAFLUSH, &prompt_saved_tty);
	restore_prompt_signals();
}

/* One line from in, without its newline; NULL at the end of input or on a
 * read error (errno tells which). The buffer is wiped before it is freed. */
static char*
read_secret_line(FILE* in)
{
	char* line = NULL;
	size_t size = 0;
	errno = 0;
	const ssize_t len = getline(&line, &size, in);
	const int saved_errno = errno;

	char* secret = NULL;
	if (len > 0)
		secret = g_strndup(line, (gsize)(line[len - 1] == '\n' ? len - 1 : len));
	if (line)
		explicit_bzero(line, size);
	free(line);
	errno = saved_errno;
	return secret;
}

char*
vek_util_read_password(const char* prompt)
{
	g_return_val_if_fail(prompt, NULL);

	/* The controlling terminal, unbuffered so that no copy of the password
	 * stays in a stdio buffer; standard input and error without one. */
	FILE* tty = NULL;
	const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (fd >= 0 && !(tty = fdopen(fd, "r+")))
		close(fd);
	if (tty)
		setvbuf(tty, NULL, _IONBF, 0);
	FILE* in = tty ? tty : stdin;
	FILE* out = tty ? tty : stderr;

	const gboolean silent = echo_off(fileno(in));
	fputs(prompt, out);
	fflush(out);

	char* pass = read_secret_line(in);
	const int read_errno = errno;
	if (silent) {
		echo_on();
		fputc('\n', out); /* the newline that was not echoed */
		fflush(out);
	}
	if (tty)
		fclose(tty);

	if (!pass && read_errno != 0)
		g_log(NULL, G_LOG_LEVEL_WARNING, "error: %s", strerror(read_errno));
	return pass;
}
