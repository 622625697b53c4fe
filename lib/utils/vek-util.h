/* The support library: paths and directories, errors in a GLib error
 * domain, starting a viewer, and output in the locale's character set. */
#ifndef VEK_UTIL_H__
#define VEK_UTIL_H__

#include <glib.h>

G_BEGIN_DECLS

G_END_DECLS

#endif /* VEK_UTIL_H__ */
