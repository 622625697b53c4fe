// The mail field processor: what each name stands for, and queries parsed
// with it, whose date and size ranges become sortable bounds (TZ=UTC).
#include <memory>
#include <sstream>
#include <string>

#include <glib.h>

#include "test-frontend.hh"
#include "test-support.hh"
#include "vek-mail-proc.hh"
#include "vek-parser.hh"

using namespace Vek;

// One processor serves every test here, directly and through parse, which takes it as a ProcIface.
// It is built during static initialization, before main sets TZ.
static const std::unique_ptr<ProcIface> mail_proc{std::make_unique<MailProc>()};

// Each field written "field prefix id" with " ph" for phrases, one a line.
static std::string
text_of(const ProcIface::FieldInfoVec& fields)
{
	// The order of fields is kept, so a comparison checks order as well as content; no fields give
	// the empty text that the rows for unknown names expect.
	std::string text;
	for (const auto& f : fields)
		text += format("%s %s %u%s\n", f.field.c_str(), f.prefix.c_str(), f.id,
		               f.supports_phrase ? " ph" : "");
	return text;
}

// The answer to an empty name. flag, date and size are not in it, so a value typed without a field
// is never looked up there.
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

// An empty name gives the default fields, but an unknown one gives none; parse then warns and
// searches the whole "foo:bar" in the defaults.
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
};

// data is the address of a table row, kept by GLib until the test runs, so the table must be
// static.
static void
test_field(gconstpointer data)
{
	const auto& tcase = *static_cast<const FieldCase*>(data);
	const auto fields{mail_proc->process_field(tcase.typed)};
	const auto text{text_of(fields)};
	g_assert_cmpstr(text.c_str(), ==, tcase.fields);
	// front() needs a non-empty vector, so is_range goes unchecked in rows that expect no fields.
	if (!fields.empty())
		g_assert_cmpint(mail_proc->is_range_field(fields.front().field), ==, tcase.is_range);
}

// A name with a NUL in it is not the name before the NUL.
static void
test_field_with_nul()
{
	// The length 6 counts the NUL and the x; without it the string would end at the NUL and be the
	// known name "date".
	g_assert_true(mail_proc->process_field(std::string{"date\0x", 6}).empty());
}

static void
test_values_unchanged()
{
	// A text field keeps case, accents and dots, and its reversed bounds are not swapped, whereas
	// date and size bounds are put in order.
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

// Bounds are ten digits with leading zeros, so they sort as text like numbers. Both ends are
// included: 2020..2021 runs from 1577836800, the first second of 2020, to 1640995199, the last of
// 2021. 10k is 10 * 1024 = 10240, while 10g is 10737418240, eleven digits, and so becomes
// 9999999999.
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

// A date that GLib's calendar refuses warns for each bound and leaves the
// range open.
static void
test_invalid_date()
{
	// Expectations must be set before parse logs, in the order of the messages, since g_test_init
	// makes an unexpected warning fatal. 202013 is filled up to the start and end of a month 13.
	g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, "invalid lower date '20201301000000'");
	g_test_expect_message(nullptr, G_LOG_LEVEL_WARNING, "invalid upper date '20201331235959'");
	WarningVec warnings;
	const auto tree{text_of(parse("date:202013", warnings, mail_proc))};
	g_test_assert_expected_messages();
	g_assert_cmpstr(tree.c_str(), ==, R"((range "date" "0000000000" "9999999999"))");
	// The refusal goes to GLib's log only, not to the parser's warnings.
	g_assert_true(warnings.empty());
}

// date:today spans the current day: its bounds are a day apart in UTC.
static void
test_today()
{
	static constexpr int64_t SecondsPerDay = 24 * 60 * 60;
	const auto range{mail_proc->process_range("date", "today", "today")};
	const int64_t lower = g_ascii_strtoll(range.lower.c_str(), nullptr, 10);
	const int64_t upper = g_ascii_strtoll(range.upper.c_str(), nullptr, 10);
	// The upper bound is the next midnight, a full 86400 seconds on, unlike that of date:2020,
	// which ends on a last second.
	g_assert_cmpint(upper - lower, ==, SecondsPerDay);
	// Unix time has 86400 seconds in each day, so a UTC midnight leaves no remainder; another time
	// zone could break this.
	g_assert_cmpint(lower % SecondsPerDay, ==, 0);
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
	g_test_add_func("/mail-proc/parse/invalid-date", test_invalid_date);
	g_test_add_func("/mail-proc/parse/today", test_today);

	return g_test_run();
}
