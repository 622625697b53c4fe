/* The support library: free functions over POSIX and GLib for paths and
 * directories, errors, the play program and output in the locale's
 * character set. */

/* wordexp, realpath, lstat, setsid, getpass, explicit_bzero and the DT_
 * codes are outside strict C11. */
#define _DEFAULT_SOURCE

/* Every record of this library (warnings and precondition reports) has no
 * log domain, whatever the build defines. */
#undef G_LOG_DOMAIN

#include "vek-util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

#include <glib/gprintf.h>

/* Paths and directories */

/* What realpath writes: at most PATH_MAX bytes and the NUL. */
#define RESOLVED_PATH_SIZE (PATH_MAX + 1)

/* The cache-directory buffer; as big as a path may be on Linux. */
#define CACHE_DIR_SIZE 4096

static char*
do_wordexp(const char* path)
{
	wordexp_t wexp;
	const int rv = wordexp(path, &wexp, WRDE_NOCMD);
	if (rv != 0) {
		/* Only a lack of memory leaves words behind to free. */
		if (rv == WRDE_NOSPACE)
			wordfree(&wexp);
		return NULL;
	}

	char* dir = wexp.we_wordc > 0 ? g_strdup(wexp.we_wordv[0]) : NULL;
	wordfree(&wexp);
	return dir;
}

char*
vek_util_dir_expand(const char* path)
{
	g_return_val_if_fail(path, NULL);

	char* dir = do_wordexp(path);
	if (!dir)
		return NULL;

	/* Nothing to resolve: the caller gets the expanded text. */
	if (access(dir, F_OK) != 0)
		return dir;

	char resolved[RESOLVED_PATH_SIZE];
	const gboolean ok = realpath(dir, resolved) != NULL;
	g_free(dir);
	return ok ? g_strdup(resolved) : NULL;
}

const char*
vek_util_cache_dir(void)
{
	static char cachedir[CACHE_DIR_SIZE];

	g_snprintf(cachedir, sizeof(cachedir), "%s%cvek-%u", g_get_tmp_dir(), G_DIR_SEPARATOR,
		   (unsigned)getuid());
	return cachedir;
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

	char* candidate = g_strdup_printf("%s%cMaildir", home, G_DIR_SEPARATOR);
	if (vek_util_check_dir(candidate, TRUE, FALSE))
		return candidate;

	g_free(candidate);
	return NULL;
}

gboolean
vek_util_create_dir_maybe(const char* path, mode_t mode, gboolean nowarn)
{
	g_return_val_if_fail(path, FALSE);

	struct stat statbuf;
	if (stat(path, &statbuf) == 0 &&
	    (!S_ISDIR(statbuf.st_mode) || access(path, R_OK | W_OK) != 0)) {
		if (!nowarn)
			g_log(NULL, G_LOG_LEVEL_WARNING, "not a read-writabledirectory: %s", path);
		return FALSE;
	}

	if (g_mkdir_with_parents(path, (int)mode) != 0) {
		if (!nowarn)
			g_log(NULL, G_LOG_LEVEL_WARNING, "failed to create %s: %s", path,
			      strerror(errno));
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

	char* canon;
	if (g_path_is_absolute(filename))
		canon = g_strdup(filename);
	else {
		char* cwd = relative_to ? NULL : g_get_current_dir();
		canon = g_build_filename(relative_to ? relative_to : cwd, filename, NULL);
		g_free(cwd);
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
	if (!err || *err)
		return FALSE;

	char* msg = NULL;
	va_list ap;
	va_start(ap, frm);
	const gint len = g_vasprintf(&msg, frm, ap);
	va_end(ap);

	/* "%s", so that a percent sign in the message stays as it is. */
	g_set_error(err, vek_util_error_quark(), errcode, "%s", len >= 0 ? msg : "");
	g_free(msg);

	return FALSE;
}

gboolean
vek_util_supports(VekFeature feature)
{
	if ((feature & VEK_FEATURE_GNUPLOT) && !vek_util_program_in_path("gnuplot"))
		return FALSE;

	return TRUE;
}

gboolean
vek_util_program_in_path(const char* prog)
{
	g_return_val_if_fail(prog, FALSE);

	char* fullpath = g_find_program_in_path(prog);
	const gboolean found = fullpath != NULL;
	g_free(fullpath);
	return found;
}

/* The play program in a session of its own, without the caller's
 * controlling terminal. Runs in the child, between fork and exec. */
static void
maybe_setsid(G_GNUC_UNUSED gpointer user_data)
{
	(void)setsid();
}

gboolean
vek_util_play(const char* path, gboolean allow_local, gboolean allow_remote, GError** err)
{
	g_return_val_if_fail(path, FALSE);
	g_return_val_if_fail(vek_util_is_local_file (path) || allow_remote, FALSE);
	g_return_val_if_fail(!vek_util_is_local_file (path) || allow_local, FALSE);

	/* The program would take an argument that begins with "-" for an option.
	 * Such a local path is relative (an absolute one begins with "/" and a
	 * "file://" URL with "f"), so "./" before it names the same file. A
	 * non-local one is no URL at all, as a URL begins with its scheme, a
	 * letter; and "--" cannot end the options, since xdg-open refuses it. */
	char* arg;
	if (path[0] != '-')
		arg = g_strdup(path);
	else if (vek_util_is_local_file(path))
		arg = g_strconcat(".", G_DIR_SEPARATOR_S, path, NULL);
	else
		return vek_util_g_set_error(err, VEK_ERROR_FILE_INVALID_NAME,
					    "not a file or URL: '%s'", path);

	const char* prog = g_getenv("VEK_PLAY_PROGRAM");
	if (!prog)
		prog = "xdg-open";

	if (!vek_util_program_in_path(prog)) {
		g_free(arg);
		return vek_util_g_set_error(err, VEK_ERROR_FILE_CANNOT_EXECUTE,
					    "cannot find '%s' in path", prog);
	}

	char* argv[] = {(char*)prog, arg, NULL};
	const gboolean started = g_spawn_async(NULL, argv, NULL, G_SPAWN_SEARCH_PATH,
					       maybe_setsid, NULL, NULL, NULL);
	g_free(arg);
	return started;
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
	g_return_val_if_fail(stream, FALSE);

	if (vek_util_locale_is_utf8())
		return fputs(str, stream) != EOF;

	char* conv = NULL;
	if (g_utf8_validate(str, -1, NULL))
		conv = g_locale_from_utf8(str, -1, NULL, NULL, NULL);
	if (!conv)
		conv = g_strescape(str, "\n\t");

	const gboolean ok = fputs(conv, stream) != EOF;
	g_free(conv);
	return ok;
}

static gboolean
print_args(FILE* stream, const char* frm, va_list args)
{
	char* str = g_strdup_vprintf(frm, args);
	const gboolean ok = vek_util_fputs_encoded(str, stream);
	g_free(str);
	return ok;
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

char*
vek_util_read_password(const char* prompt)
{
	g_return_val_if_fail(prompt, NULL);

	/* A failure that leaves errno at 0 has no reason worth a warning. */
	errno = 0;
	char* pass = getpass(prompt); /* getpass's static buffer */
	if (!pass) {
		if (errno != 0)
			g_log(NULL, G_LOG_LEVEL_WARNING, "error: %s", strerror(errno));
		return NULL;
	}

	/* The password must not stay behind in a buffer that outlives it. */
	char* copy = g_strdup(pass);
	explicit_bzero(pass, strlen(pass));
	return copy;
}
