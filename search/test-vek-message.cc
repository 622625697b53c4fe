// Tests of where a message is cut before GMime parses it: at the container
// header (multipart or message, in any case, folded or not) that would nest
// one past the bound, following the boundaries.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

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

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	message_library_init();
	Vek::add_rows("/message/container-cut", cut_rows, test_cut);
	Vek::add_rows("/message/byte-count", byte_count_rows, test_byte_count);
	g_test_add_func("/message/size-bound", test_size_bound);
	g_test_add_func("/message/wide", test_wide_message);
	const int status = g_test_run();
	message_library_shutdown();
	return status;
}
