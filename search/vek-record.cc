// A record is its fields in a fixed order, one per line; the numbers are
// decimal. A field's backslashes, newlines and CRs are escaped ("\\", "\n",
// "\r"), so that a file name, which may hold any byte but NUL and "/",
// comes back exactly; the header fields have their line ends as blanks.
#include "vek-record.hh"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

using namespace Vek::Search;

// The escape and what it stands for.
static constexpr struct {
	char escape;
	char byte;
} escapes[] = {{'\\', '\\'}, {'n', '\n'}, {'r', '\r'}};

static void
append_field(std::string& out, std::string_view field)
{
	for (char c : field) {
		const auto* escape = std::find_if(std::begin(escapes), std::end(escapes),
		                                  [&](const auto& e) { return e.byte == c; });
		if (escape == std::end(escapes)) {
			out += c;
		} else {
			out += '\\';
			out += escape->escape;
		}
	}
	out += '\n';
}

// A header's text on one line: its line ends as blanks.
static std::string
one_line(std::string_view text)
{
	std::string line{text};
	for (char& c : line)
		if (c == '\n' || c == '\r')
			c = ' ';
	return line;
}

std::string
Vek::Search::encode_record(const Record& record)
{
	std::string out;
	out.reserve(record.path.size() + record.from.size() + record.to.size() +
	            record.subject.size() + 128);
	append_field(out, record.path);
	append_field(out, record.folder);
	for (const std::string* text : {&record.msgid, &record.from, &record.to, &record.subject,
	                                &record.flags})
		append_field(out, one_line(*text));
	append_field(out, std::to_string(static_cast<long long>(record.date)));
	append_field(out, std::to_string(record.size));
	for (const std::string* text : {&record.cc, &record.in_reply_to, &record.references})
		append_field(out, one_line(*text));
	append_field(out, record.tags);
	return out;
}

// The next line of data from pos on, without its newline and with its
// escapes undone; false at the end or at an escape that is none.
static bool
next_line(const std::string& data, size_t& pos, std::string& line)
{
	const auto end = data.find('\n', pos);
	if (end == std::string::npos)
		return false;
	line.clear();
	for (size_t i = pos; i < end; ++i) {
		if (data[i] != '\\') {
			line += data[i];
			continue;
		}
		const auto* escape =
		    i + 1 < end ? std::find_if(std::begin(escapes), std::end(escapes),
		                               [&](const auto& e) { return e.escape == data[i + 1]; })
		                : std::end(escapes);
		if (escape == std::end(escapes))
			return false;
		line += escape->byte;
		++i;
	}
	pos = end + 1;
	return true;
}

bool
Vek::Search::decode_record(const std::string& data, Record& record)
{
	size_t pos = 0;
	std::string date, size;
	for (std::string* field : {&record.path, &record.folder, &record.msgid, &record.from,
	                           &record.to, &record.subject, &record.flags, &date, &size,
	                           &record.cc, &record.in_reply_to, &record.references, &record.tags})
		if (!next_line(data, pos, *field))
			return false;
	record.date = static_cast<time_t>(std::strtoll(date.c_str(), nullptr, 10));
	record.size = std::strtoull(size.c_str(), nullptr, 10);
	return pos == data.size();
}
