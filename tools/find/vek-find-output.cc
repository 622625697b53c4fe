// Text from the index is UTF-8 but for file names, which may be any bytes:
// plain lines go out in the locale's character set with no control
// character in them, JSON as valid UTF-8, paths exactly as they are.
#include "vek-find-output.hh"

#include <cstdint>
#include <string_view>

#include <glib.h>
#include <unistd.h>

#include "vek-cli-columns.hh"
#include "vek-cli-json.hh"
#include "vek-maildir.hh"
#include "vek-utils.hh"

using namespace VekFind;

namespace {

// The columns of a plain line on a terminal, cut to fit its width: the
// date whole ("YYYY-MM-DD HH:MM"); room for most names, and at least for
// a short one; the subject and the path as wide as the line leaves them,
// but never so narrow that they say nothing (a path keeps its file name's
// end).
constexpr size_t DateColumns = 16;
constexpr size_t SenderColumns = 20;
constexpr size_t SenderLeastColumns = 8;
constexpr size_t SubjectLeastColumns = 12;
constexpr size_t PathLeastColumns = 16;
const std::vector<VekCli::Column> plain_columns{
	{DateColumns, DateColumns, VekCli::Cut::End},
	{SenderLeastColumns, SenderColumns, VekCli::Cut::End},
	{SubjectLeastColumns, SIZE_MAX, VekCli::Cut::End},
	{PathLeastColumns, SIZE_MAX, VekCli::Cut::Front},
};

std::string
valid_utf8(const std::string& text)
{
	g_autofree char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
	return valid;
}

// A path as its bytes, then a line end or, for xargs -0, a NUL: any byte
// but NUL may be in a path.
void
write_path(FILE* out, Format format, const std::string& path)
{
	std::fwrite(path.data(), 1, path.size(), out);
	std::fputc(format == Format::Path0 ? '\0' : '\n', out);
}

} // namespace

std::string
VekFind::local_time(GTimeZone* zone, time_t t, const char* form)
{
	if (t == 0)
		return {};
	// An instant just outside the years that GLib takes in UTC can still be
	// a local date within them.
	g_autoptr(GDateTime) utc = g_date_time_new_from_unix_utc(t);
	g_autoptr(GDateTime) when = utc ? g_date_time_to_timezone(utc, zone)
	                                : g_date_time_new_from_unix_local(t);
	if (!when)
		return {};
	// RFC 3339 wants the offset's minutes too ("+02:00"), which GLib's
	// ISO 8601 form leaves out when they are zero.
	const bool in_utc = !form && g_date_time_get_utc_offset(when) == 0;
	g_autofree char* text = g_date_time_format(when, form     ? form
	                                                 : in_utc ? "%Y-%m-%dT%H:%M:%SZ"
	                                                          : "%Y-%m-%dT%H:%M:%S%:z");
	return text ? text : "";
}

std::string
VekFind::sender_of(const std::string& from)
{
	const auto open = from.rfind(" <");
	if (open == std::string::npos || open == 0)
		return from;
	std::string name = from.substr(0, open);
	if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
		name = name.substr(1, name.size() - 2);
	return name;
}

namespace {

// A sender or subject may hold a tab or other control character (an
// encoded word can hold any): as blanks, so that a line keeps its four
// tab-separated fields and its columns. A file name may hold any byte: its
// controls are shown as escapes, so that it names that file alone.
std::vector<std::string>
plain_cells(const Hit& hit, GTimeZone* zone)
{
	const auto date = local_time(zone, hit.record.date, "%Y-%m-%d %H:%M");
	const auto sender = Vek::utf8_clean(sender_of(hit.record.from));
	auto subject = Vek::utf8_clean(hit.record.subject);
	// As a mail reader shows them: after the subject, in parentheses.
	if (!hit.tags.empty()) {
		std::string tags;
		for (const auto& tag : hit.tags)
			tags.append(tags.empty() ? "" : " ").append(tag);
		subject.append(subject.empty() ? "(" : " (").append(tags).append(")");
	}
	return {date, sender, subject, Vek::Search::shown_name(hit.path)};
}

// Appends one hit to out as a JSON object on one line, without the line
// end; its date in zone.
void
append_hit_json(std::string& out, const Hit& hit, GTimeZone* zone)
{
	const auto& record = hit.record;
	VekCli::Json::Writer json{out};
	begin_message_json(json, hit, zone);
	add_text(json, "from", record.from);
	add_text(json, "to", record.to);
	add_text(json, "cc", record.cc);
	add_text(json, "subject", record.subject);
	json.add_member("files");
	json.begin_array();
	for (const auto& file : hit.files)
		json.add_string(g_utf8_validate_len(file.data(), file.size(), nullptr)
		                        ? file
		                        : valid_utf8(file));
	json.end_array();
	add_text_or_null(json, "in-reply-to", record.in_reply_to);
	if (!hit.thread.empty())
		add_text(json, "thread", hit.thread);
	json.add_member("references");
	json.begin_array();
	for (const auto& id : Vek::split(record.references, " "))
		if (!id.empty())
			json.add_string(id);
	json.end_array();
	json.add_member("flags");
	json.begin_array();
	for (const auto& flag : Vek::split(record.flags, " "))
		if (!flag.empty())
			json.add_string(flag);
	json.end_array();
	json.add_member("tags");
	json.begin_array();
	for (const auto& tag : hit.tags)
		json.add_string(tag);
	json.end_array();
	json.add_member("size");
	json.add_int(static_cast<int64_t>(record.size));
	json.end_object();
}

} // namespace

void
VekFind::add_text(VekCli::Json::Writer& json, const char* name, const std::string& text)
{
	json.add_member(name);
	// Most text is valid, and goes out without a copy.
	if (g_utf8_validate_len(text.data(), text.size(), nullptr))
		json.add_string(text);
	else
		json.add_string(valid_utf8(text));
}

void
VekFind::add_text_or_null(VekCli::Json::Writer& json, const char* name, const std::string& text)
{
	if (text.empty()) {
		json.add_member(name);
		json.add_null();
	} else {
		add_text(json, name, text);
	}
}

void
VekFind::begin_message_json(VekCli::Json::Writer& json, const Hit& hit, GTimeZone* zone)
{
	json.begin_object();
	add_text(json, "path", hit.path);
	// The root as the query language writes it, maildir:/.
	add_text(json, "folder", hit.record.folder.empty() ? "/" : hit.record.folder);
	add_text(json, "message-id", hit.record.msgid);
	add_text_or_null(json, "date", local_time(zone, hit.record.date));
}

bool
VekFind::write_hits(FILE* out, Format format, const VekCli::Charset& charset,
                    const std::vector<Hit>& hits)
{
	const bool aligned = isatty(fileno(out));
	std::vector<std::vector<std::string>> table; // the plain lines on a terminal
	// Looked up once: GLib reads /etc/localtime again for every date that
	// it makes local, which was a third of the time of a long list.
	const bool paths = format == Format::Path || format == Format::Path0;
	g_autoptr(GTimeZone) zone = paths ? nullptr : g_time_zone_new_local();
	std::string line; // one for all the hits, so that it keeps its room
	for (const auto& hit : hits) {
		switch (format) {
		case Format::Plain:
			if (aligned) {
				table.push_back(plain_cells(hit, zone));
				break;
			}
			line.clear();
			for (const auto& cell : plain_cells(hit, zone))
				line.append(cell).append("\t");
			line.back() = '\n';
			std::fputs(charset.from_utf8(line).c_str(), out);
			break;
		case Format::Json:
			line.clear();
			append_hit_json(line, hit, zone);
			line += '\n';
			std::fwrite(line.data(), 1, line.size(), out);
			break;
		case Format::Path:
		case Format::Path0: write_path(out, format, hit.path); break;
		}
	}
	// Laid out once all are known, so that the columns line up.
	if (!table.empty())
		std::fputs(
			charset.from_utf8(VekCli::table_lines(table, plain_columns,
		                                              VekCli::terminal_width(fileno(out)),
		                                              VekCli::ellipsis_for(charset)))
				.c_str(),
			out);
	return std::fflush(out) == 0 && !std::ferror(out);
}

bool
VekFind::write_paths(FILE* out, Format format, const std::vector<std::string>& paths)
{
	for (const auto& path : paths)
		write_path(out, format, path);
	return std::fflush(out) == 0 && !std::ferror(out);
}
