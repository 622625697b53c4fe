// The one JSON writer of vek's programs: vek find's one-line objects and
// vek-query's objects, on one line or spread over indented lines. It
// appends to one string.
#ifndef VEK_JSON_HH__
#define VEK_JSON_HH__

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace VekCli::Json {

// Appends text to out as a quoted JSON string that every strict reader
// takes. '"' and '\' are escaped, and so are the control characters, C0
// (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F): \b \f \n \r \t by
// their letters, the others as \u00xx. Each byte that is not part of valid
// UTF-8 becomes U+FFFD, as g_utf8_make_valid mends text; everything else
// goes out as it is: append_string(out, "a\"\x01\xff") adds "a\"\u0001�".
void append_string(std::string& out, std::string_view text);

// Writes members and values in the order they are added, with the commas
// between them; the caller nests objects and arrays properly.
class Writer {
public:
	// Appends to out, which must outlive the writer. Compact has no blank
	// between tokens; pretty puts each member and element on a line of its
	// own, indented by its depth, with " : " after a name (json-glib's
	// pretty form, which vek-query has always written).
	explicit Writer(std::string& out, bool pretty = false) : out_{out}, pretty_{pretty} {}

	void begin_object() { open('{'); }
	void end_object() { close('}'); }
	void begin_array() { open('['); }
	void end_array() { close(']'); }
	// The name of the member whose value comes next.
	void add_member(std::string_view name);
	void add_string(std::string_view text);
	void add_int(int64_t value);
	void add_bool(bool value);
	void add_null();

private:
	// What was written last in the innermost open object or array.
	enum class Last { Nothing, Opening, Name, Value };

	void open(char bracket);
	void close(char bracket);
	// What goes before a value or a member name: a comma after another
	// value; in the pretty form a line end and the indent as well.
	void separate();
	void new_line();

	std::string& out_;
	const bool pretty_;
	Last last_{Last::Nothing};
	size_t depth_{};
};

} // namespace VekCli::Json

#endif /* VEK_JSON_HH__ */
