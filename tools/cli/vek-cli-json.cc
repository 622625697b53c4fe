// Escaping walks the text once and copies the runs between escapes whole,
// so that plain text costs one append; GLib's validator finds where text
// stops being UTF-8, so that mending costs nothing where it is.
#include "vek-cli-json.hh"

#include <array>
#include <charconv>

#include <glib.h>

using namespace VekCli::Json;

namespace {

// What goes in place of each byte that is not part of valid UTF-8.
constexpr std::string_view Replacement{"\xef\xbf\xbd"}; // U+FFFD
// The lead byte of U+0080 to U+00BF in UTF-8; the byte after it is the
// code point, a C1 control up to C1Last.
constexpr unsigned char C1Lead = 0xc2;
constexpr unsigned char C1Last = 0x9f;

// The escape of each byte: 0 for none, the letter after the backslash, 'u'
// for \u00xx, or 'c' for the lead byte of a C1 control.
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
	escapes[C1Lead] = 'c';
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

// Appends text, which is valid UTF-8, escaped.
void
append_valid(std::string& out, std::string_view text)
{
	size_t run = 0;
	for (size_t i = 0; i != text.size(); ++i) {
		const auto c = static_cast<unsigned char>(text[i]);
		const char escape = Escapes[c];
		if (!escape)
			continue;
		if (escape == 'c') {
			// Valid UTF-8: a continuation byte follows the lead byte.
			const auto code = static_cast<unsigned char>(text[i + 1]);
			if (code > C1Last)
				continue;
			out.append(text.data() + run, i - run);
			append_escape(out, 'u', code);
			run = ++i + 1;
			continue;
		}
		out.append(text.data() + run, i - run);
		append_escape(out, escape, c);
		run = i + 1;
	}
	out.append(text.data() + run, text.size() - run);
}

} // namespace

void
VekCli::Json::append_string(std::string& out, std::string_view text)
{
	out += '"';
	while (!text.empty()) {
		// GLib's validator stops at a NUL too, which is escaped as the
		// control character it is.
		const char* end{};
		g_utf8_validate_len(text.data(), text.size(), &end);
		const auto valid = static_cast<size_t>(end - text.data());
		append_valid(out, text.substr(0, valid));
		if (valid == text.size())
			break;
		if (text[valid] == '\0')
			append_escape(out, 'u', 0);
		else
			out += Replacement;
		text.remove_prefix(valid + 1);
	}
	out += '"';
}

void
Writer::new_line()
{
	// json-glib's indent: two blanks a level.
	out_ += '\n';
	out_.append(2 * depth_, ' ');
}

void
Writer::separate()
{
	switch (last_) {
	case Last::Nothing:
	case Last::Name: return;
	case Last::Value: out_ += ','; break;
	case Last::Opening: break;
	}
	if (pretty_)
		new_line();
}

void
Writer::open(char bracket)
{
	separate();
	out_ += bracket;
	++depth_;
	last_ = Last::Opening;
}

void
Writer::close(char bracket)
{
	--depth_;
	// An empty object or array closes right after it opens: "[]".
	if (pretty_ && last_ != Last::Opening)
		new_line();
	out_ += bracket;
	last_ = Last::Value;
}

void
Writer::add_member(std::string_view name)
{
	separate();
	append_string(out_, name);
	out_ += pretty_ ? " : " : ":";
	last_ = Last::Name;
}

void
Writer::add_string(std::string_view text)
{
	separate();
	append_string(out_, text);
	last_ = Last::Value;
}

void
Writer::add_int(int64_t value)
{
	separate();
	// Room for the 19 digits and the sign of any int64_t.
	char digits[20];
	const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
	out_.append(digits, end);
	last_ = Last::Value;
}

void
Writer::add_bool(bool value)
{
	separate();
	out_ += value ? "true" : "false";
	last_ = Last::Value;
}

void
Writer::add_null()
{
	separate();
	out_ += "null";
	last_ = Last::Value;
}
