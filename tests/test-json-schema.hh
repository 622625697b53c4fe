// JSON held to its schema in doc/schema/ by python3's jsonschema, the
// reader that front ends are likeliest to check vek's output with.
#ifndef VEK_TEST_JSON_SCHEMA_HH__
#define VEK_TEST_JSON_SCHEMA_HH__

#include <string>

#include <glib.h>
#include <glib/gstdio.h>

namespace VekTest {

// Whether json, one document or (lines) one document a line, is valid
// under doc/schema/SCHEMA; a document that is not fails the test with
// jsonschema's message. false, the test skipped, when python3 or its
// jsonschema module is missing.
inline constexpr const char* DebianPython = "/usr/bin/python3";

inline bool
check_json_schema(const std::string& json, const char* schema, bool lines)
{
	// Debian's python3 first: build.sh installs its jsonschema module, which
	// another python3 earlier in PATH may lack.
	g_autofree char* python = g_file_test(DebianPython, G_FILE_TEST_IS_EXECUTABLE)
	                              ? g_strdup(DebianPython)
	                              : g_find_program_in_path("python3");
	if (!python) {
		g_test_skip("no python3 to check JSON against its schema");
		return false;
	}
	static constexpr const char* Script = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    sys.exit(77)
with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(
    schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
with open(sys.argv[2], "rb") as f:
    text = f.read().decode("utf-8")
docs = text.split("\n")[:-1] if sys.argv[3] == "lines" else [text]
for number, doc in enumerate(docs, 1):
    errors = list(validator.iter_errors(json.loads(doc, strict=True)))
    if errors:
        sys.exit("document %d: %s at %s" % (number, errors[0].message,
                                             list(errors[0].absolute_path)))
)";
	g_autofree char* schema_path = g_test_build_filename(G_TEST_DIST, "doc", "schema", schema,
	                                                     nullptr);
	g_autoptr(GError) error = nullptr;
	g_autofree char* dir = g_dir_make_tmp("test-json-schema-XXXXXX", &error);
	g_assert_no_error(error);
	const std::string in = std::string{dir} + "/in.json";
	g_assert_true(g_file_set_contents(in.c_str(), json.data(), static_cast<gssize>(json.size()),
	                                  &error));
	g_assert_no_error(error);
	const char* argv[] = {
		python, "-c", Script, schema_path, in.c_str(), lines ? "lines" : "one", nullptr};
	g_autofree char* err = nullptr;
	int wait_status = 0;
	g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
	             nullptr, nullptr, nullptr, &err, &wait_status, &error);
	g_assert_no_error(error);
	g_unlink(in.c_str());
	g_rmdir(dir);
	if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 77) {
		g_test_skip("no python3 jsonschema module to check JSON against its schema");
		return false;
	}
	if (!g_spawn_check_wait_status(wait_status, nullptr))
		g_error("%s refused the JSON: %s", schema, err);
	return true;
}

} // namespace VekTest

#endif /* VEK_TEST_JSON_SCHEMA_HH__ */
