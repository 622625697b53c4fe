// Reading JSON as the strictest common reader does: python3's json.loads
// with strict=True over text decoded as strict UTF-8, which refuses raw
// control characters in strings, unpaired surrogates and invalid bytes.
#ifndef VEK_TEST_STRICT_JSON_HH__
#define VEK_TEST_STRICT_JSON_HH__

#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

namespace VekTest {

// Each line of lines (each ends with a line feed) read by python3 as one
// JSON value; gives the string that it is, or that its member holds when
// member is not empty, in UTF-8, NULs kept. Returns false, having skipped
// the test, when there is no python3; a value that python3 refuses fails
// the test with its message.
inline bool
strict_json_strings(const std::string& lines, const std::string& member,
                    std::vector<std::string>& strings)
{
	g_autofree char* python = g_find_program_in_path("python3");
	if (!python) {
		g_test_skip("no python3 to read JSON strictly");
		return false;
	}
	static constexpr const char* Script = R"(
import json, sys
with open(sys.argv[1], "rb") as given, open(sys.argv[3], "wb") as out:
    for number, line in enumerate(given.read().split(b"\n")[:-1], 1):
        try:
            value = json.loads(line.decode("utf-8"), strict=True)
            text = (value[sys.argv[2]] if sys.argv[2] else value).encode("utf-8")
        except Exception as error:
            sys.exit("line %d: %s: %r" % (number, error, line[:200]))
        out.write(b"%d\n" % len(text) + text)
)";
	g_autoptr(GError) error = nullptr;
	g_autofree char* dir = g_dir_make_tmp("test-strict-json-XXXXXX", &error);
	g_assert_no_error(error);
	const std::string in = std::string{dir} + "/in.json";
	const std::string out = std::string{dir} + "/strings";
	g_assert_true(g_file_set_contents(in.c_str(), lines.data(),
	                                  static_cast<gssize>(lines.size()), &error));
	g_assert_no_error(error);
	const char* argv[] = {python,         "-c",        Script, in.c_str(),
	                      member.c_str(), out.c_str(), nullptr};
	g_autofree char* err = nullptr;
	int wait_status = 0;
	g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
	             nullptr, nullptr, nullptr, &err, &wait_status, &error);
	g_assert_no_error(error);
	if (!g_spawn_check_wait_status(wait_status, nullptr))
		g_error("python3 refused the JSON: %s", err);

	g_autofree char* text = nullptr;
	gsize length = 0;
	g_assert_true(g_file_get_contents(out.c_str(), &text, &length, &error));
	g_assert_no_error(error);
	strings.clear();
	for (const char *p = text, *end = text + length; p < end;) {
		char* after = nullptr;
		const auto size = static_cast<size_t>(g_ascii_strtoull(p, &after, 10));
		g_assert_true(after && *after == '\n' &&
		              size <= static_cast<size_t>(end - after - 1));
		strings.emplace_back(after + 1, size);
		p = after + 1 + size;
	}
	g_unlink(in.c_str());
	g_unlink(out.c_str());
	g_rmdir(dir);
	return true;
}

// Whether json holds none of the bytes that a strict reader refuses or
// that a terminal acts on: no raw control character (C0, DEL, C1) but the
// line feeds that end lines, and nothing that is not UTF-8.
inline bool
only_safe_bytes(const std::string& json)
{
	if (!g_utf8_validate_len(json.data(), json.size(), nullptr))
		return false;
	for (const char* p = json.data(); p != json.data() + json.size(); p = g_utf8_next_char(p)) {
		const gunichar c = g_utf8_get_char(p);
		if (c != '\n' && (c < 0x20 || (c >= 0x7f && c <= 0x9f)))
			return false;
	}
	return true;
}

} // namespace VekTest

#endif /* VEK_TEST_STRICT_JSON_HH__ */
