/* A C program on the support library, built by the install test against the
 * installed <vek/vek-util.h> and vek.pc alone. */
#include <stdio.h>

#include <vek/vek-util.h>

int
main(void)
{
	g_autofree gchar* path = vek_canonicalize_filename("../x//y/.", "/base/dir");
	g_autoptr(GError) err = NULL;

	vek_util_g_set_error(&err, VEK_ERROR_FILE, "cannot read %s", path);
	printf("%s\n%s %d: %s\n", path, g_quark_to_string(err->domain), err->code,
	       err->message);
	return 0;
}
