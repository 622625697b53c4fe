// The mail field processor: what each name stands for, and queries parsed
// with it, whose date and size ranges become sortable bounds (TZ=UTC).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-mail-proc.hh"
#include "vek-parser.hh"

using namespace Vek;

static const std::unique_ptr<ProcIface> mail_proc{std::make_unique<MailProc>()};

// Each field written "field prefix id" with " ph" for phrases, one a line.
static std::string
text_of(const ProcIface::FieldInfoVec& fields)
{
	std::string text;
	for (const auto& f : fields)
		text += format("%s %s %u%s\n", f.field.c_str(), f.prefix.c_str(), f.id,
		               f.supports_phrase ? " ph" : "");
	return text;
}

static constexpr const char* DefaultFields = "from F 0\n"
                                             "to T 1\n"
                                             "cc C 2\n"
                                             "subject S 3 ph\n"
                                             "body B 4 ph\n";

struct FieldCase {
	const char* name;
	const char* typed;
	const char* fields;
	bool is_range;
};

static const FieldCase field_cases[] = {
	{"none", "", DefaultFields, false},
	{"from", "from", "from F 0\n", false},
	{"to", "to", "to T 1\n", false},
	{"cc", "cc", "cc C 2\n", false},
	{"subject", "subject", "subject S 3 ph\n", false},
	{"body", "body", "body B 4 ph\n", false},
	{"flag", "flag", "flag G 5\n", false},
	{"date", "date", "date D 6\n", true},
	{"size", "size", "size Z 7\n", true},
	{"ascii-case-ignored", "SuBjEcT", "subject S 3 ph\n", false},
	{"unknown", "foo", "", false},
	{"prefix-is-no-name", "F", "", false},
	{"longer-name", "dates", "", false},
	{"shorter-name", "dat", "", false},
	// Names are looked up by their first letter, then compared in full.
	{"second-name-of-its-letter", "SIZE", "size Z 7\n", true},
	{"other-name-of-its-letter", "Flag", "flag G 5\n", false},
	{"letter-without-names", "xdate", "", false},
	{"digit-first", "1date", "", false},
	{"byte-beside-the-capitals", "d@te", "", false},
	{"byte-beside-the-small-letters", "dat`", "", false},
	{"beyond-ascii-first", "\xc4" "ate", "", false},
};

static void
test_field(gconstpointer data)
{
	const auto& tcase = *static_cast<const FieldCase*>(data);
	const auto fields{mail_proc->process_field(tcase.typed)};
	const auto text{text_of(fields)};
	g_assert_cmpstr(text.c_str(), ==, tcase.fields);
	if (!fields.empty())
		g_assert_cmpint(mail_proc->is_range_field(fields.front().field), ==, tcase.is_range);
}

// A name with a NUL in it is not the name before the NUL.
static void
test_field_with_nul()
{
	g_assert_true(mail_proc->process_field(std::string{"date\0x", 6}).empty());
}

static void
test_values_unchanged()
{
	const auto value{mail_proc->process_value("from", "Ünïcode A..B")};
	g_assert_cmpstr(value.c_str(), ==, "Ünïcode A..B");
	const auto range{mail_proc->process_range("from", "b", "a")};
	g_assert_cmpstr(range.lower.c_str(), ==, "b");
	g_assert_cmpstr(range.upper.c_str(), ==, "a");
	g_assert_true(mail_proc->process_regex("body", std::regex{".*"}).empty());
}

struct ParseCase {
	const char* name;
	const char* query;
	const char* tree;
	const char* warnings; // "pos: msg" lines
};

static const ParseCase parse_cases[] = {
	// Values over the fields of no name, and over one field
	{"no-field", "hello",
	 R"((or(value "from" "hello")(value "to" "hello")(value "cc" "hello"))"
	 R"((value "subject" "hello" (ph))(value "body" "hello" (ph))))",
	 ""},
	{"subject", "subject:Hello", R"((value "subject" "hello" (ph)))", ""},
	{"from-any-case", "FROM:alice", R"((value "from" "alice"))", ""},
	{"flag", "flag:unread", R"((value "flag" "unread"))", ""},
	{"unknown-field", "foo:bar",
	 R"((or(value "from" "foo:bar")(value "to" "foo:bar")(value "cc" "foo:bar"))"
	 R"((value "subject" "foo:bar" (ph))(value "body" "foo:bar" (ph))))",
	 "7: invalid field 'foo'\n"},
	{"text-field-takes-no-range", "from:a..b", R"((value "from" "a..b"))", ""},
	{"regex-matches-nothing", "date:/x/", "()", ""},

	// Date ranges
	{"date-and-size", "date:2020..2021 size:..10k",
	 R"((and(range "date" "1577836800" "1640995199"))"
	 R"((range "size" "0000000000" "0000010240")))",
	 ""},
	{"date-reversed", "date:2021..2020", R"((range "date" "1577836800" "1640995199"))", ""},
	{"date-one-year", "date:2020", R"((range "date" "1577836800" "1609459199"))", ""},
	{"date-any-case", "Date:2020-02", R"((range "date" "1580515200" "1583020799"))", ""},
	{"date-open-upper", "date:2020..", R"((range "date" "1577836800" "9999999999"))", ""},
	{"date-open-lower", "date:..2020", R"((range "date" "0000000000" "1609459199"))", ""},
	{"date-open-both", "date:..", R"((range "date" "0000000000" "9999999999"))", ""},

	// Size ranges
	{"size-one", "size:10k", R"((range "size" "0000010240" "0000010240"))", ""},
	{"size-reversed", "size:10k..1k", R"((range "size" "0000001024" "0000010240"))", ""},
	{"size-open-upper", "size:1m..", R"((range "size" "0001048576" "9999999999"))", ""},
	{"size-too-large", "size:10g..", R"((range "size" "9999999999" "9999999999"))", ""},
};

static void
test_parse(gconstpointer data)
{
	const auto& pcase = *static_cast<const ParseCase*>(data);
	WarningVec warnings;
	const auto tree{text_of(parse(pcase.query, warnings, mail_proc))};
	g_assert_cmpstr(tree.c_str(), ==, pcase.tree);
	const auto got_warnings{text_of(warnings)};
	g_assert_cmpstr(got_warnings.c_str(), ==, pcase.warnings);
}

/* Notes: a bound that the helpers read otherwise than typed is noted, and
 * the tree stays what it is without notes. */

// A mail processor whose notes, one a line, go to text.
static std::unique_ptr<ProcIface>
noting_proc(std::string& text)
{
	return std::make_unique<MailProc>(
		[&text](const std::string& note) { text += note + "\n"; });
}

// The notes of query, after checking that noting leaves its tree and
// warnings as they are.
static std::string
notes_of(const char* query)
{
	std::string notes;
	const auto proc{noting_proc(notes)};
	WarningVec warnings, plain_warnings;
	const auto tree{text_of(parse(query, warnings, proc))};
	const auto plain_tree{text_of(parse(query, plain_warnings, mail_proc))};
	g_assert_cmpstr(tree.c_str(), ==, plain_tree.c_str());
	const auto warned{text_of(warnings)};
	const auto plain_warned{text_of(plain_warnings)};
	g_assert_cmpstr(warned.c_str(), ==, plain_warned.c_str());
	return notes;
}

struct NoteCase {
	const char* name;
	const char* query;
	const char* notes;                // one a line
	std::vector<const char*> logged{}; // the date helper's warnings, without notes
};

static const NoteCase note_cases[] = {
	// What the helpers read as typed
	{"absolute-dates", "date:2020..2021-02 date:\"2020-02-15 10:30:59\"", ""},
	{"iso-date", "date:2020-02-29T23:59", ""},
	{"dates-of-any-precision", "date:202002..2020021510", ""},
	{"ages", "date:3d..1y date:12h..30s date:0002w..10M", ""},
	{"today-and-now", "date:today..now", ""},
	{"open-bounds", "date:.. size:..", ""},
	{"last-month-that-fits", "date:2286-11..", ""},
	{"sizes", "size:10k..1MB size:100 size:2Gb..3b", ""},
	{"no-range-field", "from:yesterday subject:1.5m", ""},

	// Dates that are no date, age, today or now
	{"word", "date:yesterday", "date 'yesterday' is no date, age, 'today' or 'now'\n"},
	{"word-without-unit-letter", "date:foo", "date 'foo' is no date, age, 'today' or 'now'\n"},
	{"today-in-capitals", "date:Today..", "date 'Today' is no date, age, 'today' or 'now'\n"},
	{"age-zero", "date:0d..", "date '0d' is no date, age, 'today' or 'now'\n"},
	{"age-too-large", "date:10000d..", "date '10000d' is no date, age, 'today' or 'now'\n"},
	{"age-past-any-count", "date:99999999999999999999d..",
	 "date '99999999999999999999d' is no date, age, 'today' or 'now'\n"},
	{"blank-before-unit", "date:\"5 d\"..", "date '5 d' is no date, age, 'today' or 'now'\n"},
	{"zone-letter", "date:2020-02-15Z..", "date '2020-02-15Z' is no date, age, 'today' or 'now'\n"},
	{"separators-only", "date:--..", "date '--' is no date, age, 'today' or 'now'\n"},
	{"short-year", "date:20..", "date '20' is no date: the year takes four digits\n"},
	{"one-digit-month", "date:2020-1..",
	 "date '2020-1' is no date: each part after the year takes two digits\n"},
	{"too-many-digits", "date:202001011200001..",
	 "date '202001011200001' is no date: it has more digits than YYYYMMDDHHMMSS\n"},

	// Ages with text around them
	{"age-with-text-after", "date:3days..", "date '3days' is read as '3d'\n"},
	{"age-with-sign", "date:+2w..", "date '+2w' is read as '2w'\n"},

	// Dates that do not exist or do not fit
	{"day-past-month", "date:2021-02-29..", "date '2021-02-29' does not exist\n"},
	{"hour-past-day", "date:2020011524..", "date '2020011524' does not exist\n"},
	{"second-60", "date:..20201231235960", "date '20201231235960' does not exist\n",
	 {"invalid upper date '20201231235960'"}},
	// GLib's calendar refuses it, and the helper's warnings show digits
	// that were never typed; the note speaks of the bound as typed
	{"month-13", "date:202013", "date '202013' does not exist\n",
	 {"invalid lower date '20201301000000'", "invalid upper date '20201331235959'"}},
	{"before-1970", "date:..1969", "date '1969' lies outside 1970 to 2286\n"},
	{"after-2286", "date:2300..", "date '2300' lies outside 1970 to 2286\n"},
	{"year-0-refused", "date:0000..", "date '0000' lies outside 1970 to 2286\n",
	 {"invalid lower date '00000101000000'"}},
	// A year that a bound holds, whose period ends past ten digits; the
	// lower bound fits
	{"end-of-2286", "date:2286", "date '2286' lies after 2286-11-20 17:46:39 UTC\n"},
	{"first-eleven-digit-second", "date:..2286-11-20T17:46:40",
	 "date '2286-11-20T17:46:40' lies after 2286-11-20 17:46:39 UTC\n"},
	{"epoch-fits", "date:1970-01-01T00:00:00..", ""},
	// Only the values typed are judged: the template's day 31 is clamped
	{"month-without-day-31", "date:..2021-04", ""},
	{"month-20-read-as-2", "date:2020-20", "date '2020-20' does not exist\n",
	 {"invalid lower date '20202001000000'"}},
	{"minute-60", "date:2020-01-15T10:60..", "date '2020-01-15T10:60' does not exist\n"},
	{"day-0", "date:2020-01-00..", "date '2020-01-00' does not exist\n",
	 {"invalid lower date '20200100000000'"}},

	// Sizes with text around their number, or none
	{"size-fraction", "size:1.5m..", "size '1.5m' is read as '1'\n"},
	{"size-comparison", "size:>10k", "size '>10k' is read as '10k'\n"},
	{"size-blank-before-unit", "size:\"10 k\"..", "size '10 k' is read as '10'\n"},
	{"size-iec-unit", "size:..10KiB", "size '10KiB' is read as '10K'\n"},
	{"size-word", "size:..big", "size 'big' is no size\n"},
	// Digits of another script: the number comes from its ASCII digits
	{"size-arabic-indic-digit", "size:\u0663k..", "size '\u0663k' is read as '0k'\n"},
	{"size-ascii-then-other-digit", "size:1\u0663k..", "size '1\u0663k' is read as '1k'\n"},

	// Each bound is judged; a single value is both bounds, noted once
	{"both-bounds", "date:foo..3days",
	 "date 'foo' is no date, age, 'today' or 'now'\ndate '3days' is read as '3d'\n"},
	{"single-value", "size:1.5m", "size '1.5m' is read as '1'\n"},
	// Reversed bounds are read again exchanged, and noted again
	{"reversed", "date:2021..yesterday",
	 "date 'yesterday' is no date, age, 'today' or 'now'\n"
	 "date 'yesterday' is no date, age, 'today' or 'now'\n"},
};

static void
test_notes(gconstpointer data)
{
	const auto& ncase = *static_cast<const NoteCase*>(data);
	// Once with notes, which take the warnings' place, once without.
	for (const auto* message : ncase.logged)
		g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, message);
	const auto notes{notes_of(ncase.query)};
	g_test_assert_expected_messages();
	g_assert_cmpstr(notes.c_str(), ==, ncase.notes);
}

// What each field's bounds stand for, by the name that process_field gives.
static void
test_bounds_of()
{
	g_assert_true(MailProc::bounds_of("date") == MailProc::Bounds::Date);
	g_assert_true(MailProc::bounds_of("size") == MailProc::Bounds::Size);
	g_assert_true(MailProc::bounds_of("from") == MailProc::Bounds::None);
	g_assert_true(MailProc::bounds_of("Date") == MailProc::Bounds::None);
	g_assert_true(MailProc::bounds_of("nosuch") == MailProc::Bounds::None);
}

// A search processor can build on MailProc and keep its notes.
static void
test_subclass()
{
	struct TermProc final : MailProc {
		using MailProc::MailProc;
		StringVec process_regex(const std::string&, const std::regex&) const override
		{
			return {"term"};
		}
	};
	std::string notes;
	const std::unique_ptr<ProcIface> proc{std::make_unique<TermProc>(
		[&notes](const std::string& note) { notes += note; })};
	WarningVec warnings;
	const auto tree{text_of(parse("subject:/t/ size:big", warnings, proc))};
	g_assert_cmpstr(tree.c_str(), ==,
	                R"((and(or(value "subject" "term"))(range "size" "0000000000" "9999999999")))");
	g_assert_cmpstr(notes.c_str(), ==, "size 'big' is no size");
}

// date:today spans the current day: its bounds are a day apart in UTC.
static void
test_today()
{
	static constexpr int64_t SecondsPerDay = 24 * 60 * 60;
	const auto range{mail_proc->process_range("date", "today", "today")};
	const int64_t lower = g_ascii_strtoll(range.lower.c_str(), nullptr, 10);
	const int64_t upper = g_ascii_strtoll(range.upper.c_str(), nullptr, 10);
	g_assert_cmpint(upper - lower, ==, SecondsPerDay);
	g_assert_cmpint(lower % SecondsPerDay, ==, 0);
}

// Each range is read in the zone of its moment: the two bounds of one
// range share a look at TZ, later ranges look again.
static void
test_range_follows_zone()
{
	if (!g_test_subprocess()) {
		g_test_trap_subprocess(nullptr, 0, G_TEST_SUBPROCESS_INHERIT_STDERR);
		g_test_trap_assert_passed();
		return;
	}
	struct {
		const char* zone;
		const char* lower;
		const char* upper;
	} const readings[] = {
		{"UTC", "1577836800", "1609459199"},
		{"Europe/Amsterdam", "1577833200", "1609455599"},
		{"America/New_York", "1577854800", "1609477199"},
		{"UTC", "1577836800", "1609459199"},
	};
	for (const auto& reading : readings) {
		g_setenv("TZ", reading.zone, TRUE);
		const auto range{mail_proc->process_range("date", "2020", "2020")};
		g_assert_cmpstr(range.lower.c_str(), ==, reading.lower);
		g_assert_cmpstr(range.upper.c_str(), ==, reading.upper);
	}
}

int
main(int argc, char* argv[])
{
	// The bounds of absolute dates below are for UTC.
	g_setenv("TZ", "UTC", TRUE);
	g_test_init(&argc, &argv, nullptr);

	add_rows("/mail-proc/field", field_cases, test_field);
	g_test_add_func("/mail-proc/field/nul-inside-name", test_field_with_nul);
	g_test_add_func("/mail-proc/values-unchanged", test_values_unchanged);
	add_rows("/mail-proc/parse", parse_cases, test_parse);
	add_rows("/mail-proc/notes", note_cases, test_notes);
	g_test_add_func("/mail-proc/bounds-of", test_bounds_of);
	g_test_add_func("/mail-proc/subclass", test_subclass);
	g_test_add_func("/mail-proc/parse/today", test_today);
	g_test_add_func("/mail-proc/range-follows-zone", test_range_follows_zone);

	return g_test_run();
}
