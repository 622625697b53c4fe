/* The support library: paths and directories, errors in a GLib error
 * domain, starting a viewer, and output in the locale's character set.
 *
 * A flat GLib-style interface, usable from C and C++: results are gboolean
 * (TRUE for success) unless a function says otherwise; a returned string is
 * newly allocated and freed by the caller with g_free, except the cache
 * directory; a caller's mistake is reported with a GLib precondition
 * warning (no log domain), after which the function returns its failure
 * value. */
#ifndef VEK_UTIL_H__
#define VEK_UTIL_H__

#include <stdio.h>
#include <sys/types.h>

#include <glib.h>

G_BEGIN_DECLS

/* Paths and directories */

/* path expanded as a shell would (tilde, variables, patterns, quotes; no
 * command substitution), its first word only, then resolved with realpath
 * when something of that name exists: vek_util_dir_expand("~/Maildir") is
 * "/home/user/Maildir". An unreachable path is returned as expanded; NULL
 * when the expansion fails, yields no word or cannot be resolved. Bounded:
 * NULL for text longer than PATH_MAX - 1 bytes, for ${...}, $((...)), $[...]
 * and parentheses nested more than 16 deep, for a pattern character inside
 * such an expansion, for a pattern that would read more than 10000 directory
 * entries, for an assignment (${name=word}, ${name:=word}: wordexp would
 * set the variable), and for what glibc's wordexp crashes on: "$@", and an
 * arithmetic expansion that is empty or holds another expansion. A pattern
 * that matches nothing is kept as typed. */
char* vek_util_dir_expand(const char* path) G_GNUC_WARN_UNUSED_RESULT;

/* The per-user cache directory "<tmpdir>/vek-<uid>", made with mode 0700
 * when it is missing. NULL, with a warning, when the name would be cut short
 * of the user id or names something that is a symbolic link, no directory,
 * another user's, or writable by group or others: in a shared temporary
 * directory anyone may make the name first. Points into a process-wide
 * buffer that every call rewrites (emptied on refusal): not to be freed,
 * not to be called from two threads at once. */
const char* vek_util_cache_dir(void);

/* TRUE when path is a directory (a symbolic link to one counts) that can be
 * read when readable and written when writeable; FALSE for NULL. */
gboolean vek_util_check_dir(const char* path, gboolean readable, gboolean writeable);

/* $MAILDIR as it is when it is a readable directory, else ~/Maildir when that
 * is one, else NULL. */
char* vek_util_guess_maildir(void) G_GNUC_WARN_UNUSED_RESULT;

/* TRUE when path is a read-writable directory or has been made one, missing
 * parents included, each with mode; on failure a warning unless nowarn, and
 * errno says why (ENOTDIR for a file that is not a directory). */
gboolean vek_util_create_dir_maybe(const char* path, mode_t mode, gboolean nowarn);

/* A descriptor open for writing that the caller closes, or -1. With
 * overwrite an existing file is truncated; without it, anything of that name
 * makes the call fail with EEXIST. errno is cleared first, so after a
 * failure it is the one open set. */
int vek_util_create_writeable_fd(const char* path, mode_t mode, gboolean overwrite);

/* TRUE for a "file://" URL (any case, not checked further) and for a
 * readable local file or directory. path must not be NULL (a precondition
 * critical and FALSE). */
gboolean vek_util_is_local_file(const char* path);

/* The directory-entry type code of path: DT_REG (8), DT_DIR (4), DT_LNK (10,
 * only with use_lstat) or DT_UNKNOWN (0) for other types and failures. */
guint8 vek_util_get_dtype(const char* path, gboolean use_lstat);

/* filename as an absolute path, from its text alone: relative to relative_to
 * (or the current directory when that is NULL), without "." and ".."
 * components, repeated and trailing slashes; exactly two leading slashes are
 * kept. vek_canonicalize_filename("../x", "/base/dir") is "/base/x".
 * filename must not be NULL; relative_to must be NULL or absolute. */
gchar* vek_canonicalize_filename(const gchar* filename, const gchar* relative_to)
	G_GNUC_WARN_UNUSED_RESULT;

/* Errors, external programs and console output */

/* The codes of the error domain "vek-error-quark". The numbers are fixed;
 * the gaps are unassigned. */
typedef enum {
	VEK_OK                                = 0,
	VEK_ERROR                             = 1,
	VEK_ERROR_IN_PARAMETERS               = 2,
	VEK_ERROR_INTERNAL                    = 3,
	VEK_ERROR_NO_MATCHES                  = 4,
	VEK_IGNORE                            = 5,
	VEK_ERROR_SCRIPT_NOT_FOUND            = 8,
	VEK_ERROR_XAPIAN                      = 11,
	VEK_ERROR_XAPIAN_QUERY                = 13,
	VEK_ERROR_XAPIAN_MISSING_DATA         = 17,
	VEK_ERROR_XAPIAN_CANNOT_GET_WRITELOCK = 19,
	VEK_ERROR_XAPIAN_STORE_FAILED         = 21,
	VEK_ERROR_XAPIAN_REMOVE_FAILED        = 22,
	VEK_ERROR_XAPIAN_MODIFIED             = 23,
	VEK_ERROR_XAPIAN_NEEDS_REINDEX        = 24,
	VEK_ERROR_XAPIAN_SCHEMA_MISMATCH      = 25,
	VEK_ERROR_XAPIAN_CANNOT_OPEN          = 26,
	VEK_ERROR_GMIME                       = 30,
	VEK_ERROR_CONTACTS                    = 50,
	VEK_ERROR_CONTACTS_CANNOT_RETRIEVE    = 51,
	VEK_ERROR_CRYPTO                      = 60,
	VEK_ERROR_FILE                        = 70,
	VEK_ERROR_FILE_INVALID_NAME           = 71,
	VEK_ERROR_FILE_CANNOT_LINK            = 72,
	VEK_ERROR_FILE_CANNOT_OPEN            = 73,
	VEK_ERROR_FILE_CANNOT_READ            = 74,
	VEK_ERROR_FILE_CANNOT_EXECUTE         = 75,
	VEK_ERROR_FILE_CANNOT_CREATE          = 76,
	VEK_ERROR_FILE_CANNOT_MKDIR           = 77,
	VEK_ERROR_FILE_STAT_FAILED            = 78,
	VEK_ERROR_FILE_READDIR_FAILED         = 79,
	VEK_ERROR_FILE_INVALID_SOURCE         = 80,
	VEK_ERROR_FILE_TARGET_EQUALS_SOURCE   = 81,
	VEK_ERROR_FILE_CANNOT_WRITE           = 82,
	VEK_ERROR_FILE_CANNOT_UNLINK          = 83,
	VEK_STOP                              = 99
} VekError;

/* Optional features, as bits that a request may combine with bitwise OR. */
typedef enum {
	VEK_FEATURE_GUILE   = 1,
	VEK_FEATURE_GNUPLOT = 2,
	VEK_FEATURE_CRYPTO  = 4
} VekFeature;

/* The quark of the domain "vek-error-quark", the same for the whole
 * process. */
GQuark vek_util_error_quark(void);

/* Stores a new error (this domain, errcode, the formatted message verbatim)
 * in err unless err is NULL or already holds one. Always FALSE, so that a
 * failing function can return it:
 *   return vek_util_g_set_error(err, VEK_ERROR_FILE, "cannot read %s", f); */
gboolean vek_util_g_set_error(GError** err, VekError errcode, const char* frm, ...)
	G_GNUC_PRINTF(3, 4);

/* TRUE when every feature among the bits of feature is available; only
 * VEK_FEATURE_GNUPLOT can be missing (no "gnuplot" in PATH). */
gboolean vek_util_supports(VekFeature feature);

/* TRUE when prog is a program: a name with a slash in it as it is, a bare
 * name in the absolute directories of PATH alone (never the current
 * directory, through an empty or relative entry, and nothing when PATH is
 * unset). */
gboolean vek_util_program_in_path(const char* prog);

/* Starts the play program ($VEK_PLAY_PROGRAM, default "xdg-open") for path,
 * a local file (needs allow_local) or a URL (needs allow_remote), in a
 * process session of its own, and returns without waiting for it. No
 * argument reaches the program as an option: a local path that begins with
 * "-" is passed as "./" and the path, and a non-local one that begins with
 * "-" is refused with VEK_ERROR_FILE_INVALID_NAME, as is an empty path. The
 * program is found as vek_util_program_in_path finds it, and that one is
 * run; err gets VEK_ERROR_FILE_CANNOT_EXECUTE when there is none. A failed
 * start is told by the result only. */
gboolean vek_util_play(const char* path, gboolean allow_local, gboolean allow_remote,
		       GError** err);

/* TRUE when the locale's character set is UTF-8, as it was at the first
 * call. */
gboolean vek_util_locale_is_utf8(void);

/* Writes str (not NULL) to stream: unchanged in a UTF-8 locale, converted to
 * the locale's character set otherwise, or, when str is not valid UTF-8 or
 * cannot be converted, the whole of it escaped as by g_strescape (newlines
 * and tabs kept). TRUE unless the write fails. */
gboolean vek_util_fputs_encoded(const char* str, FILE* stream);

/* Formats like printf and writes the text as vek_util_fputs_encoded does, to
 * standard output or standard error; no newline is added. FALSE, nothing
 * written, when the text cannot be formatted ("%ls" with a character the
 * locale cannot hold). */
gboolean vek_util_print_encoded(const char* frm, ...) G_GNUC_PRINTF(1, 2);
gboolean vek_util_printerr_encoded(const char* frm, ...) G_GNUC_PRINTF(1, 2);

/* Shows prompt and reads a line from the terminal without echo (from
 * standard input, prompting on standard error, when there is no terminal).
 * The password belongs to the caller, who should wipe it before g_free; NULL
 * at the end of input and on a read error (with the warning "error: ...").
 * When SIGINT or SIGTERM ends the prompt, the terminal gets its echo back
 * before the signal goes on to the handler that was there before. */
char* vek_util_read_password(const char* prompt) G_GNUC_WARN_UNUSED_RESULT;

G_END_DECLS

#endif /* VEK_UTIL_H__ */
