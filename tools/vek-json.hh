// A JSON writer for the one-line objects of `vek find --format=json`: it
// appends to one string, with no blank between tokens.
#ifndef VEK_JSON_HH__
#define VEK_JSON_HH__

#include <cstdint>
#include <string>
#include <string_view>

namespace VekJson {

// Appends text to out as a quoted JSON string. '"', '\' and the control
// characters (U+0000 to U+001F, and DEL) are escaped, \b \f \n \r \t by
// their letters and the others as \u00xx; every other byte goes out as it
// is, so UTF-8 stays UTF-8: append_string(out, "a\"\x01") adds "a\"\u0001".
void append_string(std::string& out, std::string_view text);

// Writes members and values in the order they are added, with the commas
// between them; the caller nests objects and arrays properly.
class Writer {
public:
	// Appends to out, which must outlive the writer.
	explicit Writer(std::string& out) : out_{out} {}

	void begin_object() { open('{'); }
	void end_object() { close('}'); }
	void begin_array() { open('['); }
	void end_array() { close(']'); }
	// The name of the member whose value comes next.
	void add_member(std::string_view name);
	void add_string(std::string_view text);
	void add_int(int64_t value);
	void add_null();

private:
	void open(char bracket);
	void close(char bracket);
	// The comma before a value that follows another in its object or array.
	void separate();

	std::string& out_;
	bool after_value_{};
};

} // namespace VekJson

#endif /* VEK_JSON_HH__ */
