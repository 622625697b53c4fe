// The file is read into memory once and handed to GMime's parser as a
// stream; parts are walked with an explicit stack, never by recursion.
#include "vek-message.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <gmime/gmime.h>

#include "vek-html.hh"
#include "vek-utils.hh"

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

namespace {

// What a Content-Type header says of the boundary of its multipart: none,
// one (in value), or one written in a way that this scan does not read as
// GMime does (escapes, continuations, twice), which it then cannot follow.
enum struct Boundary { None, Found, Unsure };

bool
is_header_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The boundary parameter of the header whose text (folded lines included)
// is [p, end).
Boundary
boundary_of(const char* p, const char* end, std::string& value)
{
	static constexpr std::string_view name = "boundary";
	Boundary found = Boundary::None;
	bool quoted = false;
	for (; p < end; ++p) {
		if (*p == '"')
			quoted = !quoted;
		if (quoted || *p != ';')
			continue;
		const char* at = p + 1;
		while (at < end && is_header_blank(*at))
			++at;
		if (!starts_with_ci(at, end, name))
			continue;
		at += name.size();
		if (at < end && *at == '*')
			return Boundary::Unsure; // RFC 2231: encoded or in pieces
		while (at < end && is_header_blank(*at))
			++at;
		if (at == end || *at != '=')
			continue;
		if (found != Boundary::None)
			return Boundary::Unsure;
		++at;
		while (at < end && is_header_blank(*at))
			++at;
		const char* first = at;
		if (at < end && *at == '"') {
			first = ++at;
			while (at < end && *at != '"') {
				if (*at == '\\' || *at == '\n' || *at == '\r')
					return Boundary::Unsure;
				++at;
			}
			if (at == end)
				return Boundary::Unsure;
		} else {
			while (at < end && *at != ';' && !is_header_blank(*at))
				++at;
		}
		if (at == first)
			return Boundary::Unsure;
		value.assign(first, static_cast<size_t>(at - first));
		found = Boundary::Found;
		p = at - 1; // a closing quote is looked at again: skip it
		if (*at == '"')
			++p;
	}
	return found;
}

// The end of the header that starts at line: past its folded lines.
const char*
header_end(const char* line, const char* end)
{
	for (;;) {
		const auto* nl = static_cast<const char*>(
			std::memchr(line, '\n', static_cast<size_t>(end - line)));
		if (!nl || nl + 1 == end || (nl[1] != ' ' && nl[1] != '\t'))
			return nl ? nl : end;
		line = nl + 1;
	}
}

// A container header of the header section being read.
struct Container {
	size_t offset;
	size_t line;
	bool multipart;
	Boundary boundary;
	std::string value; // the boundary, when found
};

// The lines of a message as GMime's parser takes them: header sections (at
// the start, after a boundary, and where a message within a message
// begins) end at a blank line; a body line "--BOUNDARY" of an open multipart
// starts its next part, and "--BOUNDARY--" closes it, and both close what
// is open within it. Only the containers of header sections nest. Where
// the structure is not sure (two container headers in one section, a
// boundary this scan does not read as GMime does, a multipart without
// one), it counts every container header from there on, never less deep
// than GMime goes.
class ContainerScan {
public:
	ContainerScan(const char* data, size_t size, size_t max)
		: data_{data}, end_{data + size}, max_{max}
	{
	}

	// The offset to cut at, or the size; at line, the number of its line.
	size_t cut(size_t& line_number)
	{
		size_t number = 0;
		for (const char* line = data_; line < end_; ++number) {
			const auto* nl = static_cast<const char*>(
				std::memchr(line, '\n', static_cast<size_t>(end_ - line)));
			const char* const line_end = nl ? nl : end_;
			if (!take(line, line_end, number))
				break;
			line = nl ? nl + 1 : end_;
		}
		// A section that the file ends in still makes its containers.
		if (!cut_ && in_headers_ && !unsure_)
			end_section();
		if (!cut_)
			return static_cast<size_t>(end_ - data_);
		line_number = cut_line_ + 1;
		return cut_offset_;
	}

private:
	// Takes a line; false to cut.
	bool take(const char* line, const char* line_end, size_t number)
	{
		const bool container = (*line == 'c' || *line == 'C') &&
		                       is_container_header(line, end_);
		if (unsure_) {
			if (container && ++depth_ > max_)
				cut_at({static_cast<size_t>(line - data_),
				        number,
				        false,
				        Boundary::None,
				        {}});
			return !cut_;
		}
		if (in_headers_) {
			if (line == line_end || (line + 1 == line_end && *line == '\r'))
				end_section();
			else if (container)
				add_container(line, number);
			return !cut_;
		}
		if (line_end - line >= 2 && line[0] == '-' && line[1] == '-')
			take_boundary(line, line_end);
		return true;
	}

	void add_container(const char* line, size_t number)
	{
		static constexpr std::string_view name = "content-type:";
		const char* value = skip_header_blanks(line + name.size(), end_);
		Container found{static_cast<size_t>(line - data_),
		                number,
		                starts_with_ci(value, end_, "multipart"),
		                Boundary::None,
		                {}};
		if (found.multipart)
			found.boundary = boundary_of(value, header_end(line, end_), found.value);
		section_.push_back(std::move(found));
	}

	// The header section ends: its containers open, or the cut is set.
	void end_section()
	{
		std::vector<Container> section;
		section.swap(section_);
		if (section.empty()) {
			in_headers_ = false;
			return;
		}
		const Container& only = section.front();
		const bool sure = section.size() == 1 &&
		                  (!only.multipart || only.boundary == Boundary::Found);
		if (!sure) {
			unsure_ = true;
			depth_ = open_.size();
			for (const auto& container : section)
				if (++depth_ > max_)
					return cut_at(container);
			return;
		}
		if (open_.size() + 1 > max_)
			return cut_at(only);
		open_.push_back(only.value); // empty for a message: no boundary
		in_headers_ = !only.multipart;
	}

	void cut_at(const Container& container)
	{
		cut_ = true;
		cut_offset_ = container.offset;
		cut_line_ = container.line;
	}

	// A line that may be a boundary of an open multipart.
	void take_boundary(const char* line, const char* line_end)
	{
		while (line_end > line && is_header_blank(line_end[-1]))
			--line_end;
		const std::string_view text{line + 2, static_cast<size_t>(line_end - line - 2)};
		for (size_t i = open_.size(); i-- > 0;) {
			const std::string& boundary = open_[i];
			if (boundary.empty() || text.compare(0, boundary.size(), boundary) != 0)
				continue;
			const std::string_view rest = text.substr(boundary.size());
			if (rest == "--") {
				open_.resize(i);
				return;
			}
			if (rest.empty()) {
				open_.resize(i + 1);
				in_headers_ = true;
				return;
			}
		}
	}

	const char* const data_;
	const char* const end_;
	const size_t max_;
	std::vector<std::string> open_; // the open containers' boundaries
	std::vector<Container> section_;
	bool in_headers_{true};
	bool unsure_{};
	size_t depth_{}; // when unsure
	bool cut_{};
	size_t cut_offset_{};
	size_t cut_line_{};
};

} // namespace

size_t
Vek::Search::container_cut(const char* data, size_t size, size_t max, size_t* line)
{
	size_t at_line = 0;
	const size_t cut = ContainerScan{data, size, max}.cut(at_line);
	if (line)
		*line = at_line;
	return cut;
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

bool
Vek::Search::parse_byte_count(const char* text, uint64_t max, uint64_t& bytes)
{
	if (!text || !g_ascii_isdigit(*text))
		return false;
	char* end = nullptr;
	errno = 0;
	const guint64 number = g_ascii_strtoull(text, &end, 10);
	if (errno != 0)
		return false;
	unsigned shift = 0;
	switch (g_ascii_tolower(*end)) {
	case '\0': break;
	case 'k': shift = 10; break;
	case 'm': shift = 20; break;
	case 'g': shift = 30; break;
	default: return false;
	}
	if (shift && end[1] != '\0')
		return false;
	if (number > (max >> shift))
		return false;
	bytes = number << shift;
	return true;
}

std::string
Vek::Search::byte_count_text(uint64_t bytes)
{
	constexpr uint64_t MB = uint64_t{1} << 20;
	if (bytes && bytes % MB == 0)
		return std::to_string(bytes / MB) + " MB";
	return std::to_string(bytes) + " bytes";
}

// The whole file, up to max bytes, or false with errno set (EFBIG: it
// grew past max while it was read). All sizes are 64 bits wide until the
// byte array, which max keeps within its 32.
static bool
read_file(int fd, uint64_t size_hint, uint64_t max, GByteArray* bytes)
{
	const uint64_t cap = std::min(max, MaxMessageBytesLimit) + 1;
	g_byte_array_set_size(bytes, static_cast<guint>(std::min(size_hint + 1, cap)));
	size_t got = 0;
	for (;;) {
		if (got == bytes->len) {
			if (got >= cap) {
				errno = EFBIG;
				return false;
			}
			g_byte_array_set_size(bytes, static_cast<guint>(std::min<uint64_t>(
							     got + ReadChunk, cap)));
		}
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

// The decoded content of a leaf part.
static std::string
decoded_bytes(GMimeObject* part)
{
	GMimeDataWrapper* content = GMIME_IS_PART(part) ? g_mime_part_get_content(GMIME_PART(part))
	                                                : nullptr;
	if (!content)
		return {};
	const GPtr<GMimeStream> stream{g_mime_stream_mem_new()};
	g_mime_data_wrapper_write_to_stream(content, stream.get());
	GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
	return bytes ? std::string{reinterpret_cast<const char*>(bytes->data), bytes->len}
	             : std::string{};
}

// A leaf part listed for showing: number shown->parts.size() once added.
static void
list_leaf(GMimeObject* part, bool chosen, const std::string* text, ShownMessage& shown, size_t want)
{
	Part listed;
	if (GMimeContentType* ct = g_mime_object_get_content_type(part)) {
		g_autofree char* type = g_mime_content_type_get_mime_type(ct);
		listed.type = valid_utf8(type);
		std::transform(listed.type.begin(), listed.type.end(), listed.type.begin(),
		               [](char c) { return g_ascii_tolower(c); });
	}
	if (GMIME_IS_PART(part))
		listed.filename = valid_utf8(g_mime_part_get_filename(GMIME_PART(part)));
	listed.attachment = is_attachment(part);
	listed.shown = chosen && text;
	if (listed.shown)
		listed.text = *text;
	shown.parts.push_back(std::move(listed));
	if (shown.parts.size() == want) {
		shown.part_bytes = decoded_bytes(part);
		shown.part_found = true;
	}
}

// The text of a leaf part: decoded, in UTF-8, HTML as its text. The parts
// that show lists but the index leaves out (alternatives not chosen) come
// with chosen false.
static void
add_leaf_text(GMimeObject* part, bool chosen, Message& message, ShownMessage* shown, size_t want)
{
	const std::string* text = nullptr;
	if (!chosen) {
		// listed alone
	} else if (is_attachment(part)) {
		message.has_attachment = true;
		if (const char* name = g_mime_part_get_filename(GMIME_PART(part))) {
			message.body.emplace_back(valid_utf8(name));
			message.attachments.push_back(message.body.back());
		}
	} else if (GMIME_IS_TEXT_PART(part)) {
		g_autofree char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
		if (decoded) {
			std::string valid = valid_utf8(decoded);
			message.body.emplace_back(is_mime_type(part, "text", "html")
			                                  ? html_to_text(valid)
			                                  : std::move(valid));
			text = &message.body.back();
		}
	}
	if (shown)
		list_leaf(part, chosen, text, *shown, want);
}

// Every part below top, in order, depth first. The depth is bounded by the
// cut before parsing (container_cut); the check here keeps that promise
// whatever GMime made of the input. Alternatives not chosen are walked
// only for shown, which lists them.
static void
add_body(GMimeObject* top, Message& message, ShownMessage* shown = nullptr, size_t want = 0)
{
	struct Step {
		GMimeObject* part;
		size_t depth;
		bool chosen;
	};
	std::vector<Step> parts;
	if (top)
		parts.push_back({top, 0, true});
	while (!parts.empty()) {
		const auto [part, depth, chosen] = parts.back();
		parts.pop_back();
		if (depth > 2 * MaxMimeContainers + 1)
			continue;
		if (GMIME_IS_MULTIPART(part)) {
			auto* multipart = GMIME_MULTIPART(part);
			if (is_mime_type(part, "multipart", "alternative")) {
				GMimeObject* best = chosen ? preferred_alternative(multipart)
				                           : nullptr;
				if (!shown) {
					if (best)
						parts.push_back({best, depth + 1, true});
					continue;
				}
				for (int i = g_mime_multipart_get_count(multipart); i-- > 0;) {
					GMimeObject* child = g_mime_multipart_get_part(multipart,
					                                               i);
					parts.push_back({child, depth + 1, child == best});
				}
				continue;
			}
			for (int i = g_mime_multipart_get_count(multipart); i-- > 0;)
				parts.push_back({g_mime_multipart_get_part(multipart, i), depth + 1,
				                 chosen});
		} else if (GMIME_IS_MESSAGE_PART(part)) {
			GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
			if (!inner)
				continue;
			const char* subject = g_mime_message_get_subject(inner);
			if (subject && chosen)
				message.body.emplace_back(valid_utf8(subject));
			if (GMimeObject* inner_top = g_mime_message_get_mime_part(inner))
				parts.push_back({inner_top, depth + 1, chosen});
		} else {
			add_leaf_text(part, chosen, message, shown, want);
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

// A message id as the index holds one: without its angle brackets.
static std::string
bare_id(const char* id)
{
	std::string bare = valid_utf8(id);
	if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>')
		bare = bare.substr(1, bare.size() - 2);
	return bare;
}

// The message ids of the header name (In-Reply-To, References), in order.
static std::vector<std::string>
ids_of_header(GMimeMessage* mime, const char* name)
{
	std::vector<std::string> ids;
	const char* value = g_mime_object_get_header(GMIME_OBJECT(mime), name);
	GMimeReferences* refs = value ? g_mime_references_parse(nullptr, value) : nullptr;
	if (!refs)
		return ids;
	for (int i = 0; i < g_mime_references_length(refs); ++i)
		ids.push_back(bare_id(g_mime_references_get_message_id(refs, i)));
	g_mime_references_free(refs);
	return ids;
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
	message.bcc = mailboxes_of(g_mime_message_get_bcc(mime));
	message.from_text = display_text(from);
	message.to_text = display_text(to);
	message.cc_text = display_text(g_mime_message_get_cc(mime));
	const auto replied = ids_of_header(mime, "In-Reply-To");
	if (!replied.empty())
		message.in_reply_to = replied.front();
	message.references = ids_of_header(mime, "References");
}

// A Subject longer than this is taken out of the message before GMime
// parses it, and decoded here a piece at a time: GMime decodes a header as
// a list of its words, some hundred bytes each (a subject of 10 MB took
// 385 MB, 38 times its size). Real subjects are far shorter.
static constexpr size_t LongHeaderBytes = 64 * 1024;

// The pieces in which a long header is decoded: large enough that the cuts
// are few, small enough that GMime's list of a piece's words stays small.
static constexpr size_t DecodePieceBytes = 16 * 1024;

// Takes the value of the first Subject header of the message's own headers
// out of bytes when it is longer than LongHeaderBytes, and returns it (with
// its folds), else the empty string.
static std::string
take_long_subject(GByteArray* bytes)
{
	static constexpr std::string_view name = "subject:";
	const char* const data = reinterpret_cast<const char*>(bytes->data);
	const char* const end = data + bytes->len;
	for (const char* line = data; line < end;) {
		if (*line == '\n' || (*line == '\r' && line + 1 < end && line[1] == '\n'))
			return {}; // the end of the headers
		const char* const header_stop = header_end(line, end);
		if (starts_with_ci(line, end, name)) {
			const char* const value = line + name.size();
			if (static_cast<size_t>(header_stop - value) <= LongHeaderBytes)
				return {};
			std::string taken{value, header_stop};
			const size_t from = static_cast<size_t>(value - data);
			const size_t to = static_cast<size_t>(header_stop - data);
			std::memmove(bytes->data + from, bytes->data + to, bytes->len - to);
			g_byte_array_set_size(bytes, static_cast<guint>(bytes->len - (to - from)));
			return taken;
		}
		line = header_stop < end ? header_stop + 1 : end;
	}
	return {};
}

// A header's raw value decoded (RFC 2047 words, raw 8-bit text) as GMime
// decodes one, a piece at a time: unfolded, and cut only at a blank that
// does not stand between two encoded words (which decoding joins).
static std::string
decode_long_header(std::string raw)
{
	raw.erase(std::remove_if(raw.begin(), raw.end(),
	                         [](char c) { return c == '\r' || c == '\n'; }),
	          raw.end());
	const size_t first = raw.find_first_not_of(" \t");
	std::string decoded;
	for (size_t at = first == std::string::npos ? raw.size() : first; at < raw.size();) {
		size_t cut = std::min(raw.size(), at + DecodePieceBytes);
		while (cut < raw.size() && !((raw[cut] == ' ' || raw[cut] == '\t') &&
		                             (raw.compare(cut - 2, 2, "?=") != 0 ||
		                              raw.compare(cut + 1, 2, "=?") != 0)))
			++cut;
		g_autofree char* piece = g_mime_utils_header_decode_text(
			nullptr, raw.substr(at, cut - at).c_str());
		decoded += piece ? piece : "";
		if (cut < raw.size())
			decoded += raw[cut]; // the blank cut at
		at = cut + 1;
	}
	return decoded;
}

// The file's bytes, cut before nesting too deep, or nullptr with the reason.
static GByteArray*
load(const std::string& path, Message& message, std::string& why, uint64_t max_bytes,
     std::string& long_subject)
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
	const auto size = static_cast<uint64_t>(st.st_size);
	if (size > max_bytes) {
		close(fd);
		why = "larger than the bound of a message, " + byte_count_text(max_bytes) +
		      " ($VEK_MAX_MESSAGE_SIZE); not read";
		return nullptr;
	}
	GByteArray* bytes = g_byte_array_new();
	const bool ok = read_file(fd, size, max_bytes, bytes);
	const int read_errno = errno;
	close(fd);
	if (!ok || bytes->len == 0) {
		why = ok ? "empty file"
		      : read_errno == EFBIG
		              ? "grew past the bound of a message, " + byte_count_text(max_bytes) +
		                        ", while it was read"
		              : std::strerror(read_errno);
		message.unreadable = !ok;
		g_byte_array_unref(bytes);
		return nullptr;
	}
	size_t cut_line = 0;
	const size_t cut = container_cut(reinterpret_cast<const char*>(bytes->data), bytes->len,
	                                 MaxMimeContainers, &cut_line);
	if (cut < bytes->len) {
		add_trouble(message, "MIME parts nested too deep (more than " +
		                             std::to_string(MaxMimeContainers) +
		                             " levels) from line " + std::to_string(cut_line) +
		                             ", the deeper ones are not indexed");
		g_byte_array_set_size(bytes, static_cast<guint>(cut));
	}
	if (blank_excess_colons(reinterpret_cast<char*>(bytes->data), bytes->len, MaxHeaderColons) > 0)
		add_trouble(message, "address groups nested too deep, the deeper ones are read as text");
	if (blank_nuls(reinterpret_cast<char*>(bytes->data), bytes->len) > 0)
		add_trouble(message, "NUL bytes, read as blanks");
	long_subject = take_long_subject(bytes);
	return bytes;
}

// read_message, and what show wants of the message when it is given.
static bool
read_into(const std::string& path, Message& message, std::string& why, uint64_t max_bytes,
          ShownMessage* shown, size_t want)
{
	message = Message{};
	std::string long_subject;
	GByteArray* bytes = load(path, message, why, max_bytes, long_subject);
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
	if (Vek::utf8_flatten(message.msgid).empty()) {
		g_autofree char* sha1 = g_compute_checksum_for_data(G_CHECKSUM_SHA1, bytes->data,
		                                                    bytes->len);
		message.content_sha1 = sha1;
	}
	if (!long_subject.empty())
		message.subject = valid_utf8(decode_long_header(std::move(long_subject)).c_str());
	add_body(g_mime_message_get_mime_part(mime.get()), message, shown, want);
	return true;
}

bool
Vek::Search::read_message(const std::string& path, Message& message, std::string& why,
                          uint64_t max_bytes)
{
	return read_into(path, message, why, max_bytes, nullptr, 0);
}

bool
Vek::Search::read_message_to_show(const std::string& path, ShownMessage& shown, std::string& why,
                                  size_t want, uint64_t max_bytes)
{
	shown = ShownMessage{};
	return read_into(path, shown.message, why, max_bytes, &shown, want);
}

std::vector<Mailbox>
Vek::Search::parse_mailboxes(const std::string& text)
{
	InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
	if (!list)
		return {};
	auto boxes = mailboxes_of(list);
	g_object_unref(list);
	return boxes;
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
