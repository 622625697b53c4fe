// Tests of where a message is cut before GMime parses it: at the container
// header (multipart or message, in any case, folded or not) that would nest
// one past the bound, following the boundaries.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gmime/gmime.h>

#include "test-support.hh"
#include "vek-message.hh"

using namespace Vek::Search;

namespace {
struct CutRow {
	const char* name;
	const char* text;
	size_t max;
	const char* kept; // the text before the cut; nullptr: all of it
};
} // namespace

static const CutRow cut_rows[] = {
	{"none", "Subject: x\n\nbody\n", 1, "Subject: x\n\nbody\n"},
	{"within", "Content-Type: multipart/mixed\n\nContent-Type: message/rfc822\n", 2,
	 "Content-Type: multipart/mixed\n\nContent-Type: message/rfc822\n"},
	{"one-past", "Content-Type: multipart/mixed\nA\nContent-Type: multipart/alternative\nB\n", 1,
	 "Content-Type: multipart/mixed\nA\n"},
	{"case", "content-TYPE:MULTIPART/x\nCONTENT-TYPE: Message/rfc822\n", 1,
	 "content-TYPE:MULTIPART/x\n"},
	{"folded", "Content-Type:\n multipart/x\nContent-Type:\r\n\tmessage/y\n", 1,
	 "Content-Type:\n multipart/x\n"},
	{"leaf-types-not-counted", "Content-Type: text/plain\nContent-Type: image/png\n", 0,
	 "Content-Type: text/plain\nContent-Type: image/png\n"},
	{"not-at-line-start", "X-Content-Type: multipart/x\n a Content-Type: multipart/y\n", 0,
	 "X-Content-Type: multipart/x\n a Content-Type: multipart/y\n"},
	{"zero", "Content-Type: multipart/x\n", 0, ""},
	{"no-final-newline", "a\nContent-Type: multipart/x", 0, "a\n"},
	// Depth, not count: parts side by side nest no deeper.
	{"siblings",
	 "Content-Type: multipart/mixed; boundary=o\n\n"
	 "--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n\nA\n--i--\n"
	 "--o\nContent-Type: message/rfc822\n\nSubject: m\n\nB\n"
	 "--o\nContent-Type: multipart/alternative; boundary=\"i\"\n\n--i\n\nC\n--i--\n"
	 "--o--\nContent-Type: multipart/x; boundary=e\n",
	 2, nullptr},
	{"nested-one-past",
	 "Content-Type: multipart/mixed; boundary=o\n\n"
	 "--o\nContent-Type: multipart/alternative;\n boundary=i\n\n"
	 "--i\nContent-Type: message/rfc822\n\nSubject: m\n\n--i--\n--o--\n",
	 2,
	 "Content-Type: multipart/mixed; boundary=o\n\n"
	 "--o\nContent-Type: multipart/alternative;\n boundary=i\n\n--i\n"},
	{"message-in-message", "Content-Type: message/rfc822\n\nContent-Type: message/rfc822\n\nx\n",
	 1, "Content-Type: message/rfc822\n\n"},
	{"quoted-in-a-body",
	 "Subject: x\n\nContent-Type: multipart/mixed\nContent-Type: message/rfc822\n", 0, nullptr},
	// A parent's boundary closes what is open within it.
	{"parent-boundary-closes",
	 "Content-Type: multipart/mixed; boundary=o\n\n"
	 "--o\nContent-Type: multipart/mixed; boundary=i\n\n--i\n\nA\n"
	 "--o \t\r\nContent-Type: multipart/mixed; boundary=j\n\n--j\n\nB\n--o--\n",
	 2, nullptr},
	{"not-a-boundary",
	 "Content-Type: multipart/mixed; boundary=o\n\n--ox\nContent-Type: multipart/y\n", 1,
	 nullptr},
	// Boundaries not read as GMime reads them: every container counts.
	{"unsure-continued-boundary",
	 "Content-Type: multipart/mixed; boundary*0=o\n\n--o\nContent-Type: message/rfc822\n\n"
	 "--o\nContent-Type: message/rfc822\n\n",
	 2, "Content-Type: multipart/mixed; boundary*0=o\n\n--o\nContent-Type: message/rfc822\n\n--o\n"},
	{"unsure-no-boundary",
	 "Content-Type: multipart/mixed\n\nContent-Type: message/rfc822\n", 1,
	 "Content-Type: multipart/mixed\n\n"},
};

static void
test_cut(gconstpointer data)
{
	const auto* row = static_cast<const CutRow*>(data);
	const std::string text{row->text};
	const size_t cut = container_cut(text.data(), text.size(), row->max);
	const std::string kept = text.substr(0, cut);
	g_assert_cmpstr(kept.c_str(), ==, row->kept ? row->kept : row->text);
	// The line of the cut is the one after what is kept.
	size_t line = 0;
	container_cut(text.data(), text.size(), row->max, &line);
	if (cut < text.size())
		g_assert_cmpuint(line, ==, 1 + static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n')));
}

// Messages of random MIME structure, with lines dropped, repeated and
// inserted (stray boundaries, blank and folded lines, container headers
// that GMime or the scan may read otherwise), for the scan's promise: GMime
// never nests deeper than the depth the scan allows without a cut.
namespace {
class MimeMaker {
public:
	explicit MimeMaker(unsigned seed) : rng_{seed} {}

	std::string message()
	{
		std::string text = "From: a@example.com\nSubject: s\n" + part(0);
		std::vector<std::string> lines;
		for (size_t at = 0; at < text.size();) {
			const size_t nl = text.find('\n', at);
			const size_t end = nl == std::string::npos ? text.size() : nl + 1;
			lines.push_back(text.substr(at, end - at));
			at = end;
		}
		static const char* const pool[] = {
			" \n", "\n", "--b1\n", "--b1--\n", "--b0_0x\n", "--b0_1 x\n", "--b1_0--x\n",
			"--b1_1\n", "--b0_0--\n", "--a\n", "--a--\n", "--x y\n",
			"Content-Type: multipart/mixed; boundary=b1\n", "Content-Type: message/rfc822\n",
			"Content-Type: multipart/alternative\n",
			"Content-Type: multipart/mixed; boundary*=utf-8''a\n",
			"Content-Type: multipart/mixed; boundary=\"a\\\"b\"\n", "\tboundary=a\n",
			"Content-Type: multipart/mixed; BOUNDARY=a; boundary=b1\n",
			"Content-Type: multipart/mixed; boundary=a (comment)\n"};
		const int changes = pick(2) ? pick(6) : 0;
		for (int i = 0; i < changes && !lines.empty(); ++i) {
			const auto at = lines.begin() + pick(static_cast<int>(lines.size()));
			switch (pick(3)) {
			case 0:
				lines.erase(at);
				break;
			case 1:
				lines.insert(at, *at);
				break;
			default:
				lines.insert(at, pool[pick(sizeof pool / sizeof *pool)]);
			}
		}
		text.clear();
		for (const auto& line : lines)
			text += line;
		return text;
	}

private:
	// Parts nest at most this deep before the changes.
	static constexpr int MaxDepth = 8;

	int pick(int n) { return std::uniform_int_distribution<int>{0, n - 1}(rng_); }
	std::string nl() { return pick(8) ? "\n" : "\r\n"; }
	std::string content_type(const std::string& value)
	{
		static const char* const names[] = {"Content-Type:", "content-type:", "CONTENT-TYPE:"};
		return std::string{names[pick(3)]} + (pick(2) ? " " : "") + value + nl();
	}

	std::string part(int depth)
	{
		std::string text;
		switch (depth >= MaxDepth ? 0 : pick(3)) {
		case 1: {
			static const char* const shared[] = {"a", "b1", "x y", "=_z"};
			const std::string boundary =
				pick(3) ? "b" + std::to_string(depth) + "_" + std::to_string(pick(3))
				        : shared[pick(4)];
			const bool quoted = pick(2) || boundary.find(' ') != std::string::npos;
			text += content_type("multipart/mixed;" + (pick(3) ? std::string{" "} : nl() + " ") +
			                     "boundary=" + (quoted ? "\"" + boundary + "\"" : boundary));
			if (pick(10))
				text += nl();
			if (!pick(3))
				text += "preamble" + nl() + "Content-Type: message/rfc822" + nl();
			for (int i = 1 + pick(3); i-- > 0;)
				text += "--" + boundary + (pick(4) ? "" : "  ") + nl() + part(depth + 1) + nl();
			if (pick(5))
				text += "--" + boundary + "--" + nl();
			if (!pick(3))
				text += "epilogue" + nl() + "Content-Type: multipart/y; boundary=q" + nl() +
				        nl() + "--q" + nl();
			break;
		}
		case 2:
			text += content_type("message/rfc822") + (pick(10) ? nl() : "") + "Subject: in" +
			        nl() + part(depth + 1);
			break;
		default:
			text += content_type("text/plain") + nl() + "text" + nl();
		}
		return text;
	}

	std::mt19937 rng_;
};

// How deep GMime nests the parts of text: multiparts and messages.
size_t
gmime_depth(const std::string& text)
{
	GByteArray* bytes = g_byte_array_new();
	g_byte_array_append(bytes, reinterpret_cast<const guint8*>(text.data()),
	                    static_cast<guint>(text.size()));
	GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(bytes);
	GMimeParser* parser = g_mime_parser_new_with_stream(stream);
	GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
	size_t deepest = 0;
	std::vector<std::pair<GMimeObject*, size_t>> parts;
	if (message)
		parts.emplace_back(g_mime_message_get_mime_part(message), 0);
	while (!parts.empty()) {
		const auto [part, depth] = parts.back();
		parts.pop_back();
		if (GMIME_IS_MULTIPART(part)) {
			deepest = std::max(deepest, depth + 1);
			for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(part)); ++i)
				parts.emplace_back(g_mime_multipart_get_part(GMIME_MULTIPART(part), i), depth + 1);
		} else if (GMIME_IS_MESSAGE_PART(part)) {
			deepest = std::max(deepest, depth + 1);
			if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
				parts.emplace_back(g_mime_message_get_mime_part(inner), depth + 1);
		}
	}
	if (message)
		g_object_unref(message);
	g_object_unref(parser);
	g_object_unref(stream);
	return deepest;
}
} // namespace

static void
test_cut_holds_gmime()
{
	static constexpr unsigned Messages = 3000;
	for (unsigned seed = 0; seed != Messages; ++seed) {
		const std::string text = MimeMaker{seed}.message();
		size_t allowed = 0;
		while (container_cut(text.data(), text.size(), allowed) < text.size())
			++allowed;
		if (gmime_depth(text) > allowed)
			g_test_fail_printf("seed %u: GMime nests deeper than %zu:\n%s", seed, allowed,
			                   text.c_str());
	}
}

// A directory of its own for the files of one test, removed with them.
namespace {
struct Scratch {
	Scratch() : dir{g_dir_make_tmp("test-vek-message-XXXXXX", nullptr)} { g_assert_nonnull(dir); }
	Scratch(const Scratch&) = delete;
	~Scratch()
	{
		for (const auto& file : files)
			g_unlink(file.c_str());
		g_rmdir(dir);
		g_free(dir);
	}
	std::string file(const char* name, const std::string& text)
	{
		files.push_back(std::string{dir} + "/" + name);
		g_assert_true(g_file_set_contents(files.back().c_str(), text.data(),
		                                  static_cast<gssize>(text.size()), nullptr));
		return files.back();
	}
	char* dir;
	std::vector<std::string> files;
};

struct ByteCountRow {
	const char* name;
	const char* text;
	bool ok;
	uint64_t bytes;
};
} // namespace

static const ByteCountRow byte_count_rows[] = {
	{"bytes", "1000", true, 1000},
	{"kilo", "64k", true, 64 * 1024},
	{"mega", "256M", true, uint64_t{256} << 20},
	{"giga", "1g", true, uint64_t{1} << 30},
	{"at-max", "4095m", true, uint64_t{4095} << 20},
	{"past-max", "4096m", false, 0},
	{"overflow", "99999999999999999999", false, 0},
	{"unit-then-more", "1mb", false, 0},
	{"no-digits", "m", false, 0},
	{"sign", "-1", false, 0},
	{"empty", "", false, 0},
};

static void
test_byte_count(gconstpointer data)
{
	const auto& row = *static_cast<const ByteCountRow*>(data);
	uint64_t bytes = 0;
	g_assert_cmpint(parse_byte_count(row.text, MaxMessageBytesLimit, bytes), ==, row.ok);
	if (row.ok)
		g_assert_cmpuint(bytes, ==, row.bytes);
}

static const char* const Headers = "From: a@example.com\nDate: Sat, 02 Jan 2027 10:00:00 +0000\n";

// A file larger than the bound is not read, however large: a sparse file
// past 4 GiB, whose size went through 32-bit arithmetic once, is skipped
// at once; a file at the bound is read.
static void
test_size_bound()
{
	Scratch scratch;
	const std::string text = std::string{Headers} + "Subject: small\n\nbody\n";
	const auto path = scratch.file("small", text);
	Message message;
	std::string why;
	g_assert_true(read_message(path, message, why, text.size()));
	g_assert_false(read_message(path, message, why, text.size() - 1));
	const std::string expected = "larger than the bound of a message, " +
	                             std::to_string(text.size() - 1) +
	                             " bytes ($VEK_MAX_MESSAGE_SIZE); not read";
	g_assert_cmpstr(why.c_str(), ==, expected.c_str());
	g_assert_false(message.unreadable); // remembered, not tried again

	const auto sparse = scratch.file("sparse", text);
	if (truncate(sparse.c_str(), (off_t{5} << 30)) != 0) {
		g_test_skip("no sparse file of 5 GiB here");
		return;
	}
	g_assert_false(read_message(sparse, message, why));
	g_assert_cmpstr(why.c_str(), ==,
	                "larger than the bound of a message, 256 MB ($VEK_MAX_MESSAGE_SIZE); not read");
}

// Parts side by side are read whole, however many; a long subject is read
// whole, as GMime decodes a short one.
static void
test_wide_message()
{
	static constexpr size_t Siblings = 10000;
	std::string text = std::string{Headers} +
	                   "Subject: wide\nMIME-Version: 1.0\n"
	                   "Content-Type: multipart/mixed; boundary=o\n\n";
	for (size_t i = 0; i != Siblings; ++i)
		text += "--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n"
		        "Content-Type: text/plain\n\npart" +
		        std::to_string(i) + "\n--i--\n";
	text += "--o--\n";
	Scratch scratch;
	Message message;
	std::string why;
	g_assert_true(read_message(scratch.file("wide", text), message, why));
	g_assert_cmpstr(message.trouble.c_str(), ==, "");
	g_assert_cmpuint(message.body.size(), ==, Siblings);
	const std::string last = "part" + std::to_string(Siblings - 1);
	g_assert_cmpstr(message.body.back().c_str(), ==, last.c_str());

	// Encoded words, raw 8-bit text and folds, past the length at which
	// the subject is decoded in pieces: the same text as a short one's.
	std::string subject;
	const std::string unit = "=?utf-8?q?caf=C3=A9?= =?utf-8?q?_cr=C3=A8me?= na\xc3\xafve\n\t";
	while (subject.size() < 200 * 1024)
		subject += unit;
	Message long_one, short_one;
	g_assert_true(read_message(scratch.file("long", std::string{Headers} + "Subject: " + subject +
	                                                    "end\n\nx\n"),
	                           long_one, why));
	g_assert_true(read_message(scratch.file("short", std::string{Headers} + "Subject: " + unit +
	                                                     "end\n\nx\n"),
	                           short_one, why));
	const std::string one = short_one.subject.substr(0, short_one.subject.size() - 3);
	g_assert_cmpstr(one.c_str(), ==, "café crème naïve\t");
	g_assert_cmpuint(long_one.subject.size() % one.size(), ==, 3);
	for (size_t at = 0; at + 3 < long_one.subject.size(); at += one.size()) {
		const std::string piece = long_one.subject.substr(at, one.size());
		g_assert_cmpstr(piece.c_str(), ==, one.c_str());
	}
	g_assert_cmpstr(long_one.body.front().c_str(), ==, "x\n");
}

// A message without a Message-ID is known by a hash of its bytes: the same
// under another name, another for other bytes; one with a Message-ID needs
// none.
struct ContentRow {
	const char* name;
	const char* first;
	const char* second;
	bool same;   // whether the two hashes are equal
	bool hashed; // whether they are made at all
};

static const ContentRow content_rows[] = {
	{"copies", "Subject: s\n\nbody\n", "Subject: s\n\nbody\n", true, true},
	{"other-bytes", "Subject: s\n\nbody\n", "Subject: s\n\nbody \n", false, true},
	{"blank-id", "Message-ID: <>\nSubject: s\n\nb\n", "Subject: s\n\nb\n", false, true},
	{"with-id", "Message-ID: <a@b>\nSubject: s\n\nb\n", "Message-ID: <a@b>\n\nc\n", true,
         false},
};

static void
test_content_hash(gconstpointer data)
{
	const auto& row = *static_cast<const ContentRow*>(data);
	Scratch scratch;
	Message first, second;
	std::string why;
	g_assert_true(read_message(scratch.file("one:2,S", std::string{Headers} + row.first), first,
	                           why));
	g_assert_true(
		read_message(scratch.file("two", std::string{Headers} + row.second), second, why));
	g_assert_cmpuint(first.content_sha1.size(), ==, row.hashed ? 40 : 0);
	g_assert_cmpint(first.content_sha1 == second.content_sha1, ==, row.same);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	message_library_init();
	Vek::add_rows("/message/container-cut", cut_rows, test_cut);
	Vek::add_rows("/message/byte-count", byte_count_rows, test_byte_count);
	g_test_add_func("/message/size-bound", test_size_bound);
	g_test_add_func("/message/cut-holds-gmime", test_cut_holds_gmime);
	g_test_add_func("/message/wide", test_wide_message);
	Vek::add_rows("/message/content-hash", content_rows, test_content_hash);
	const int status = g_test_run();
	message_library_shutdown();
	return status;
}
