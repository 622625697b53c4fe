// Tests of where a message is cut before GMime parses it: at the container
// header (multipart or message, in any case, folded or not) that would go
// one past the bound.
#include <string>

#include <glib.h>

#include "test-support.hh"
#include "vek-message.hh"

using namespace Vek::Search;

namespace {
struct CutRow {
	const char* name;
	const char* text;
	size_t max;
	const char* kept; // the text before the cut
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
};

static void
test_cut(gconstpointer data)
{
	const auto* row = static_cast<const CutRow*>(data);
	const std::string text{row->text};
	const size_t cut = container_cut(text.data(), text.size(), row->max);
	const std::string kept = text.substr(0, cut);
	g_assert_cmpstr(kept.c_str(), ==, row->kept);
}

int
main(int argc, char* argv[])
{
	g_test_init(&argc, &argv, nullptr);
	Vek::add_rows("/message/container-cut", cut_rows, test_cut);
	return g_test_run();
}
