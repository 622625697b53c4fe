// A record is its fields in a fixed order, one per line; the numbers are
// decimal. Lines cannot occur inside a field, since encode blanks them.
#include "vek-record.hh"

#include <cstdlib>
#include <string_view>

using namespace Vek::Search;

static void
append_field(std::string& out, std::string_view field)
{
	for (char c : field)
		out += (c == '\n' || c == '\r') ? ' ' : c;
	out += '\n';
}

std::string
Vek::Search::encode_record(const Record& record)
{
	std::string out;
	out.reserve(record.path.size() + record.from.size() + record.to.size() +
	            record.subject.size() + 128);
	for (std::string_view field :
	     {std::string_view{record.path}, std::string_view{record.folder},
	      std::string_view{record.msgid}, std::string_view{record.from},
	      std::string_view{record.to}, std::string_view{record.subject},
	      std::string_view{record.flags}})
		append_field(out, field);
	append_field(out, std::to_string(static_cast<long long>(record.date)));
	append_field(out, std::to_string(record.size));
	return out;
}

// The next line of data from pos on, without its newline; false at the end.
static bool
next_line(const std::string& data, size_t& pos, std::string& line)
{
	const auto end = data.find('\n', pos);
	if (end == std::string::npos)
		return false;
	line.assign(data, pos, end - pos);
	pos = end + 1;
	return true;
}

bool
Vek::Search::decode_record(const std::string& data, Record& record)
{
	size_t pos = 0;
	std::string date, size;
	for (std::string* field : {&record.path, &record.folder, &record.msgid, &record.from,
	                           &record.to, &record.subject, &record.flags, &date, &size})
		if (!next_line(data, pos, *field))
			return false;
	record.date = static_cast<time_t>(std::strtoll(date.c_str(), nullptr, 10));
	record.size = std::strtoull(size.c_str(), nullptr, 10);
	return pos == data.size();
}
