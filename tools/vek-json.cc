// Escaping walks the text once and copies the runs between escapes whole,
// so that plain text costs one append.
#include "vek-json.hh"

#include <array>
#include <charconv>

using namespace VekJson;

namespace {

// The escape of each byte: 0 for none, the letter after the backslash, or
// 'u' for \u00xx.
constexpr std::array<char, 256> Escapes = [] {
	std::array<char, 256> escapes{};
	for (unsigned char c = 0; c < 0x20; ++c)
		escapes[c] = 'u';
	escapes[0x7f] = 'u';
	escapes['\b'] = 'b';
	escapes['\f'] = 'f';
	escapes['\n'] = 'n';
	escapes['\r'] = 'r';
	escapes['\t'] = 't';
	escapes['"'] = '"';
	escapes['\\'] = '\\';
	return escapes;
}();

void
append_escape(std::string& out, char escape, unsigned char c)
{
	static constexpr char Hex[] = "0123456789abcdef";
	out += '\\';
	out += escape;
	if (escape != 'u')
		return;
	out += "00";
	out += Hex[c >> 4];
	out += Hex[c & 0xf];
}

} // namespace

void
VekJson::append_string(std::string& out, std::string_view text)
{
	out += '"';
	size_t run = 0;
	for (size_t i = 0; i != text.size(); ++i) {
		const auto c = static_cast<unsigned char>(text[i]);
		if (const char escape = Escapes[c]) {
			out.append(text.data() + run, i - run);
			append_escape(out, escape, c);
			run = i + 1;
		}
	}
	out.append(text.data() + run, text.size() - run);
	out += '"';
}

void
Writer::separate()
{
	if (after_value_)
		out_ += ',';
}

void
Writer::open(char bracket)
{
	separate();
	out_ += bracket;
	after_value_ = false;
}

void
Writer::close(char bracket)
{
	out_ += bracket;
	after_value_ = true;
}

void
Writer::add_member(std::string_view name)
{
	separate();
	append_string(out_, name);
	out_ += ':';
	after_value_ = false;
}

void
Writer::add_string(std::string_view text)
{
	separate();
	append_string(out_, text);
	after_value_ = true;
}

void
Writer::add_int(int64_t value)
{
	separate();
	// Room for the 19 digits and the sign of any int64_t.
	char digits[20];
	const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
	out_.append(digits, end);
	after_value_ = true;
}

void
Writer::add_null()
{
	separate();
	out_ += "null";
	after_value_ = true;
}
