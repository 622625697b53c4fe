// Both directions run through one loop over iconv, which differs only in
// what stands in for a sequence that the target cannot take.
#include "vek-cli-charset.hh"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <utility>

using namespace VekCli;

namespace {

// How much iconv writes at a time; any size works, as the loop goes on.
constexpr size_t ChunkSize = 4096;

constexpr std::string_view ReplacementUtf8 = "\xEF\xBF\xBD"; // U+FFFD

const GIConv NoConverter = reinterpret_cast<GIConv>(-1);

// Appends what stands in for the sequence at at (left bytes to its end) and
// gives the number of bytes it stands for, at least one.
using ReplaceFunc = size_t (*)(std::string& out, const char* at, size_t left);

// A byte that is not of the locale's character set becomes U+FFFD.
size_t
replace_foreign_byte(std::string& out, const char*, size_t)
{
	out += ReplacementUtf8;
	return 1;
}

// A character that the locale's character set lacks becomes a \u escape,
// and so does a byte that is no UTF-8, as U+FFFD.
size_t
replace_missing_char(std::string& out, const char* at, size_t left)
{
	gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(left));
	size_t length = 1;
	if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
		c = 0xFFFD;
	else
		length = g_utf8_skip[static_cast<guchar>(*at)];
	char escape[16];
	g_snprintf(escape, sizeof escape, c < 0x10000 ? "\\u%04x" : "\\U%08x", c);
	out += escape;
	return length;
}

// In a message to people.
size_t
replace_unreadable(std::string& out, const char* at, size_t left)
{
	out += '?';
	const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(left));
	const bool is_char = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
	return is_char ? g_utf8_skip[static_cast<guchar>(*at)] : 1;
}

void
close_converter(GIConv converter)
{
	if (converter && converter != NoConverter)
		g_iconv_close(converter);
}

// text converted with converter into out; false when replace had to stand
// in for some of it.
bool
convert(GIConv converter, std::string_view text, std::string& out,
        ReplaceFunc replace)
{
	out.clear();
	g_iconv(converter, nullptr, nullptr, nullptr, nullptr); // initial state

	char chunk[ChunkSize];
	auto* in = const_cast<char*>(text.data());
	gsize in_left = text.size();
	bool whole{true};
	for (bool done = false; !done;) {
		char* chunk_end = chunk;
		gsize chunk_left = sizeof chunk;
		// With no input left, iconv writes what returns to the initial
		// shift state.
		const gsize result = in_left > 0
		                     ? g_iconv(converter, &in, &in_left, &chunk_end, &chunk_left)
		                     : g_iconv(converter, nullptr, nullptr, &chunk_end, &chunk_left);
		out.append(chunk, chunk_end);
		if (result != static_cast<gsize>(-1))
			done = in_left == 0 && chunk_end == chunk;
		else if (errno != E2BIG) {
			// EILSEQ, or EINVAL for a sequence cut short at the end.
			const size_t skipped{replace(out, in, in_left)};
			in += skipped;
			in_left -= skipped;
			whole = false;
		}
	}
	return whole;
}

bool
is_c_locale()
{
	const char* name = setlocale(LC_CTYPE, nullptr);
	return !name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

} // namespace

Charset
Charset::of_locale()
{
	Charset charset;
	const char* name{nullptr};
	charset.utf8_ = g_get_charset(&name);
	if (charset.utf8_ || is_c_locale())
		return charset;

	GIConv to_utf8 = g_iconv_open("UTF-8", name);
	GIConv from_utf8 = g_iconv_open(name, "UTF-8");
	GIConv readable = g_iconv_open((std::string{name} + "//TRANSLIT").c_str(), "UTF-8");
	if (to_utf8 == NoConverter || from_utf8 == NoConverter || readable == NoConverter) {
		// A character set that iconv does not know: bytes as they are.
		close_converter(to_utf8);
		close_converter(from_utf8);
		close_converter(readable);
		return charset;
	}
	charset.name_ = name;
	charset.to_utf8_ = to_utf8;
	charset.from_utf8_ = from_utf8;
	charset.readable_ = readable;
	return charset;
}

Charset::Charset(Charset&& rhs) noexcept
	: name_{std::move(rhs.name_)},
	  to_utf8_{std::exchange(rhs.to_utf8_, nullptr)},
	  from_utf8_{std::exchange(rhs.from_utf8_, nullptr)},
	  readable_{std::exchange(rhs.readable_, nullptr)}
{
	utf8_ = rhs.utf8_;
}

Charset::~Charset()
{
	close_converter(to_utf8_);
	close_converter(from_utf8_);
	close_converter(readable_);
}

bool
Charset::to_utf8(std::string_view text, std::string& utf8) const
{
	if (!converts()) {
		utf8.assign(text);
		return true;
	}
	return convert(to_utf8_, text, utf8, replace_foreign_byte);
}

std::string
Charset::from_utf8(std::string_view utf8) const
{
	if (!converts())
		return std::string{utf8};
	std::string text;
	convert(from_utf8_, utf8, text, replace_missing_char);
	return text;
}

std::string
Charset::readable(std::string_view utf8) const
{
	if (!converts())
		return std::string{utf8};
	std::string text;
	convert(readable_, utf8, text, replace_unreadable);
	return text;
}
