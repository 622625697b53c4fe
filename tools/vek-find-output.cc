// Text from the index is UTF-8 but for file names, which may be any bytes:
// plain lines go out in the locale's character set, JSON as valid UTF-8,
// paths exactly as they are.
#include "vek-find-output.hh"

#include <memory>
#include <string_view>

#include <glib.h>
#include <json-glib/json-glib.h>
#include <unistd.h>

#include "vek-query-carets.hh"
#include "vek-utils.hh"

using namespace VekFind;

namespace {

// The columns of a plain line on a terminal: room for most names, and
// for a subject beside them on a 120-column terminal with the path after.
constexpr size_t SenderColumns = 20;
constexpr size_t SubjectColumns = 40;
// "YYYY-MM-DD HH:MM", the width of the date column.
constexpr size_t DateColumns = 16;

struct NodeUnref {
	void operator()(JsonNode* node) const { json_node_unref(node); }
};

std::string
valid_utf8(const std::string& text)
{
	g_autofree char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
	return valid;
}

// The local date and time of t; "" for a message without a date.
std::string
local_time(time_t t, const char* form)
{
	if (t == 0)
		return {};
	g_autoptr(GDateTime) when = g_date_time_new_from_unix_local(t);
	if (!when)
		return {};
	g_autofree char* text = form ? g_date_time_format(when, form)
	                             : g_date_time_format_iso8601(when);
	return text ? text : "";
}

// The name of "Name <addr>", or the address when there is no name.
std::string
sender_of(const std::string& from)
{
	const auto open = from.rfind(" <");
	if (open == std::string::npos || open == 0)
		return from;
	std::string name = from.substr(0, open);
	if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
		name = name.substr(1, name.size() - 2);
	return name;
}

// text cut or padded with blanks to exactly columns terminal columns.
std::string
fit_to_columns(const std::string& text, size_t columns)
{
	const std::string valid = valid_utf8(text);
	std::string out;
	size_t used = 0;
	for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
		const size_t width = VekQuery::char_width(g_utf8_get_char(p));
		if (used + width > columns)
			break;
		out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
		used += width;
	}
	return out.append(columns - used, ' ');
}

// A sender or subject may hold a tab or other control character (an
// encoded word can hold any): as blanks, so that a line keeps its four
// tab-separated fields and its columns.
std::string
plain_line(const Hit& hit, bool aligned)
{
	const auto date = local_time(hit.record.date, "%Y-%m-%d %H:%M");
	const auto sender = Vek::utf8_clean(sender_of(hit.record.from));
	const auto subject = Vek::utf8_clean(hit.record.subject);
	if (!aligned)
		return date + '\t' + sender + '\t' + subject + '\t' + hit.path + '\n';
	return fit_to_columns(date, DateColumns) + "  " + fit_to_columns(sender, SenderColumns) +
	       "  " + fit_to_columns(subject, SubjectColumns) + "  " + hit.path + '\n';
}

void
add_string(JsonBuilder* builder, const char* name, const std::string& value)
{
	json_builder_set_member_name(builder, name);
	json_builder_add_string_value(builder, valid_utf8(value).c_str());
}

} // namespace

std::string
VekFind::hit_json(const Hit& hit)
{
	const auto& record = hit.record;
	g_autoptr(JsonBuilder) builder = json_builder_new();
	json_builder_begin_object(builder);
	add_string(builder, "path", hit.path);
	add_string(builder, "folder", record.folder);
	add_string(builder, "message-id", record.msgid);
	json_builder_set_member_name(builder, "date");
	const auto date = local_time(record.date, nullptr);
	if (date.empty())
		json_builder_add_null_value(builder);
	else
		json_builder_add_string_value(builder, date.c_str());
	add_string(builder, "from", record.from);
	add_string(builder, "to", record.to);
	add_string(builder, "subject", record.subject);
	json_builder_set_member_name(builder, "flags");
	json_builder_begin_array(builder);
	for (const auto& flag : Vek::split(record.flags, " "))
		if (!flag.empty())
			json_builder_add_string_value(builder, flag.c_str());
	json_builder_end_array(builder);
	json_builder_set_member_name(builder, "size");
	json_builder_add_int_value(builder, static_cast<gint64>(record.size));
	json_builder_end_object(builder);

	const std::unique_ptr<JsonNode, NodeUnref> root{json_builder_get_root(builder)};
	g_autoptr(JsonGenerator) generator = json_generator_new();
	json_generator_set_root(generator, root.get());
	g_autofree char* text = json_generator_to_data(generator, nullptr);
	return text;
}

bool
VekFind::write_hits(FILE* out, Format format, const VekQuery::Charset& charset,
                    const std::vector<Hit>& hits)
{
	const bool aligned = isatty(fileno(out));
	for (const auto& hit : hits) {
		switch (format) {
		case Format::Plain:
			std::fputs(charset.from_utf8(plain_line(hit, aligned)).c_str(), out);
			break;
		case Format::Json:
			std::fputs(hit_json(hit).c_str(), out);
			std::fputc('\n', out);
			break;
		case Format::Path:
			std::fputs(hit.path.c_str(), out);
			std::fputc('\n', out);
			break;
		}
	}
	return std::fflush(out) == 0 && !std::ferror(out);
}
