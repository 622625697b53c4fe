// The file is read into memory once and handed to GMime's parser as a
// stream; parts are walked with an explicit stack, never by recursion.
#include "vek-message.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <gmime/gmime.h>

#include "vek-html.hh"

using namespace Vek::Search;

// Latest time a date may be: the last second that the ten-digit date
// strings of the index can hold.
static constexpr gint64 MaxDate = 9999999999;

// Bytes read at a time beyond what the file's status promised, for a file
// that grows while it is read.
static constexpr size_t ReadChunk = 64 * 1024;

namespace {
// GMime objects are released when their holder goes.
template <typename T> struct Unref {
	void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, Unref<T>>;
} // namespace

static bool
starts_with_ci(const char* p, const char* end, std::string_view word)
{
	return static_cast<size_t>(end - p) >= word.size() &&
	       g_ascii_strncasecmp(p, word.data(), word.size()) == 0;
}

// Skips blanks, and line ends that fold a header onto the next line.
static const char*
skip_header_blanks(const char* p, const char* end)
{
	while (p < end) {
		if (*p == ' ' || *p == '\t')
			++p;
		else if ((*p == '\n' || *p == '\r') && p + 1 < end &&
		         (p[1] == ' ' || p[1] == '\t' || (p[1] == '\n' && *p == '\r')))
			++p;
		else
			break;
	}
	return p;
}

// Whether the line at p is a header that makes a container part.
static bool
is_container_header(const char* p, const char* end)
{
	static constexpr std::string_view name = "content-type:";
	if (!starts_with_ci(p, end, name))
		return false;
	p = skip_header_blanks(p + name.size(), end);
	return starts_with_ci(p, end, "multipart") || starts_with_ci(p, end, "message");
}

size_t
Vek::Search::container_cut(const char* data, size_t size, size_t max)
{
	const char* const end = data + size;
	size_t count = 0;
	for (const char* line = data; line < end;) {
		if ((*line == 'c' || *line == 'C') && is_container_header(line, end) && ++count > max)
			return static_cast<size_t>(line - data);
		const auto* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
		line = nl ? nl + 1 : end;
	}
	return size;
}

size_t
Vek::Search::blank_excess_colons(char* data, size_t size, size_t max)
{
	size_t blanked = 0, colons = 0;
	for (size_t i = 0; i != size; ++i) {
		if (data[i] == '\n' && (i + 1 == size || (data[i + 1] != ' ' && data[i + 1] != '\t')))
			colons = 0; // the next line starts a header of its own
		else if (data[i] == ':' && ++colons > max) {
			data[i] = ' ';
			++blanked;
		}
	}
	return blanked;
}

size_t
Vek::Search::blank_nuls(char* data, size_t size)
{
	size_t blanked = 0;
	for (char* end = data + size; (data = static_cast<char*>(std::memchr(
					       data, '\0', static_cast<size_t>(end - data))));) {
		*data = ' ';
		++blanked;
	}
	return blanked;
}

// The whole file, or false with errno set.
static bool
read_file(int fd, size_t size_hint, GByteArray* bytes)
{
	g_byte_array_set_size(bytes, size_hint + 1);
	size_t got = 0;
	for (;;) {
		if (got == bytes->len)
			g_byte_array_set_size(bytes, bytes->len + ReadChunk);
		const ssize_t n = read(fd, bytes->data + got, bytes->len - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	g_byte_array_set_size(bytes, static_cast<guint>(got));
	return true;
}

// text as valid UTF-8: invalid bytes become U+FFFD.
static std::string
valid_utf8(const char* text)
{
	if (!text)
		return {};
	if (g_utf8_validate(text, -1, nullptr))
		return text;
	g_autofree char* valid = g_utf8_make_valid(text, -1);
	return valid;
}

static void
add_trouble(Message& message, std::string_view what)
{
	if (!message.trouble.empty())
		message.trouble += "; ";
	message.trouble += what;
}

// The mailboxes of list, those of groups included, in order.
static std::vector<Mailbox>
mailboxes_of(InternetAddressList* list)
{
	std::vector<Mailbox> boxes;
	std::vector<std::pair<InternetAddressList*, int>> lists{{list, 0}};
	while (!lists.empty()) {
		auto& [current, index] = lists.back();
		if (!current || index >= internet_address_list_length(current)) {
			lists.pop_back();
			continue;
		}
		InternetAddress* address = internet_address_list_get_address(current, index++);
		if (INTERNET_ADDRESS_IS_GROUP(address))
			lists.emplace_back(
			    internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), 0);
		else if (INTERNET_ADDRESS_IS_MAILBOX(address))
			boxes.push_back(
			    {valid_utf8(internet_address_get_name(address)),
			     valid_utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))});
	}
	return boxes;
}

static std::string
display_text(InternetAddressList* list)
{
	if (!list)
		return {};
	g_autofree char* text = internet_address_list_to_string(list, nullptr, FALSE);
	return valid_utf8(text);
}

static bool
is_mime_type(GMimeObject* part, const char* type, const char* subtype)
{
	GMimeContentType* ct = g_mime_object_get_content_type(part);
	return ct && g_mime_content_type_is_type(ct, type, subtype);
}

static bool
is_attachment(GMimeObject* part)
{
	return GMIME_IS_PART(part) && (g_mime_part_is_attachment(GMIME_PART(part)) ||
	                               g_mime_part_get_filename(GMIME_PART(part)));
}

// The one part of a multipart/alternative that is indexed: plain text if
// there is one, else HTML, else the last (the richest, by convention).
static GMimeObject*
preferred_alternative(GMimeMultipart* multipart)
{
	const int count = g_mime_multipart_get_count(multipart);
	for (const char* subtype : {"plain", "html"})
		for (int i = 0; i < count; ++i) {
			GMimeObject* part = g_mime_multipart_get_part(multipart, i);
			if (is_mime_type(part, "text", subtype) && !is_attachment(part))
				return part;
		}
	return count > 0 ? g_mime_multipart_get_part(multipart, count - 1) : nullptr;
}

// The text of a leaf part: decoded, in UTF-8, HTML as its text.
static void
add_leaf_text(GMimeObject* part, Message& message)
{
	if (is_attachment(part)) {
		message.has_attachment = true;
		if (const char* name = g_mime_part_get_filename(GMIME_PART(part)))
			message.body.emplace_back(valid_utf8(name));
		return;
	}
	if (!GMIME_IS_TEXT_PART(part))
		return;
	g_autofree char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
	if (!text)
		return;
	std::string valid = valid_utf8(text);
	message.body.emplace_back(is_mime_type(part, "text", "html") ? html_to_text(valid)
	                                                              : std::move(valid));
}

// Every part below top, in order, depth first. The depth is bounded by the
// cut before parsing (container_cut); the check here keeps that promise
// whatever GMime made of the input.
static void
add_body(GMimeObject* top, Message& message)
{
	std::vector<std::pair<GMimeObject*, size_t>> parts;
	if (top)
		parts.emplace_back(top, 0);
	while (!parts.empty()) {
		const auto [part, depth] = parts.back();
		parts.pop_back();
		if (depth > 2 * MaxMimeContainers + 1)
			continue;
		if (GMIME_IS_MULTIPART(part)) {
			auto* multipart = GMIME_MULTIPART(part);
			if (is_mime_type(part, "multipart", "alternative")) {
				if (GMimeObject* best = preferred_alternative(multipart))
					parts.emplace_back(best, depth + 1);
				continue;
			}
			for (int i = g_mime_multipart_get_count(multipart); i-- > 0;)
				parts.emplace_back(g_mime_multipart_get_part(multipart, i), depth + 1);
		} else if (GMIME_IS_MESSAGE_PART(part)) {
			GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
			if (!inner)
				continue;
			if (const char* subject = g_mime_message_get_subject(inner))
				message.body.emplace_back(valid_utf8(subject));
			if (GMimeObject* inner_top = g_mime_message_get_mime_part(inner))
				parts.emplace_back(inner_top, depth + 1);
		} else {
			add_leaf_text(part, message);
		}
	}
}

static void
add_date(GMimeMessage* mime, Message& message)
{
	GDateTime* date = g_mime_message_get_date(mime);
	const gint64 t = date ? g_date_time_to_unix(date) : -1;
	if (t < 0 || t > MaxDate) {
		add_trouble(message, "no usable date, the file's time stands in");
		return;
	}
	message.date = static_cast<time_t>(t);
	message.has_date = true;
}

static void
add_headers(GMimeMessage* mime, Message& message)
{
	message.msgid = valid_utf8(g_mime_message_get_message_id(mime));
	message.subject = valid_utf8(g_mime_message_get_subject(mime));
	add_date(mime, message);
	InternetAddressList* from = g_mime_message_get_from(mime);
	InternetAddressList* to = g_mime_message_get_to(mime);
	message.from = mailboxes_of(from);
	message.to = mailboxes_of(to);
	message.cc = mailboxes_of(g_mime_message_get_cc(mime));
	message.from_text = display_text(from);
	message.to_text = display_text(to);
}

// The file's bytes, cut before nesting too deep, or nullptr with the reason.
static GByteArray*
load(const std::string& path, Message& message, std::string& why)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st {};
	if (fd < 0 || fstat(fd, &st) != 0) {
		why = std::strerror(errno);
		message.unreadable = true;
		if (fd >= 0)
			close(fd);
		return nullptr;
	}
	GByteArray* bytes = g_byte_array_new();
	const bool ok = read_file(fd, static_cast<size_t>(st.st_size), bytes);
	const int read_errno = errno;
	close(fd);
	if (!ok || bytes->len == 0) {
		why = ok ? "empty file" : std::strerror(read_errno);
		message.unreadable = !ok;
		g_byte_array_unref(bytes);
		return nullptr;
	}
	const size_t cut = container_cut(reinterpret_cast<const char*>(bytes->data), bytes->len,
	                                 MaxMimeContainers);
	if (cut < bytes->len) {
		add_trouble(message, "MIME parts nested too deep, the deeper ones are not indexed");
		g_byte_array_set_size(bytes, static_cast<guint>(cut));
	}
	if (blank_excess_colons(reinterpret_cast<char*>(bytes->data), bytes->len, MaxHeaderColons) > 0)
		add_trouble(message, "address groups nested too deep, the deeper ones are read as text");
	if (blank_nuls(reinterpret_cast<char*>(bytes->data), bytes->len) > 0)
		add_trouble(message, "NUL bytes, read as blanks");
	return bytes;
}

bool
Vek::Search::read_message(const std::string& path, Message& message, std::string& why)
{
	message = Message{};
	GByteArray* bytes = load(path, message, why);
	if (!bytes)
		return false;
	const GPtr<GMimeStream> stream{g_mime_stream_mem_new_with_byte_array(bytes)};
	const GPtr<GMimeParser> parser{g_mime_parser_new_with_stream(stream.get())};
	const GPtr<GMimeMessage> mime{g_mime_parser_construct_message(parser.get(), nullptr)};
	if (!mime ||
	    g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(mime.get()))) == 0) {
		why = "no message headers";
		return false;
	}
	add_headers(mime.get(), message);
	add_body(g_mime_message_get_mime_part(mime.get()), message);
	return true;
}

void
Vek::Search::message_library_init()
{
	g_mime_init();
}

void
Vek::Search::message_library_shutdown()
{
	g_mime_shutdown();
}
