// The fields are one table: a field's id is its row, and the rows that a
// value without a field name searches come first. Range bounds go to the
// date and size helpers as typed; the notes say where the helpers read them
// otherwise, judged here from the text alone so that the helpers' results
// stay what they are.
#include "vek-mail-proc.hh"

#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include <glib.h>

#include "utils/vek-utils-date-parts.hh"
#include "utils/vek-utils.hh"

using namespace Vek;

using Bounds = MailProc::Bounds;

namespace {

struct MailField {
	std::string_view field;
	std::string_view prefix;
	bool supports_phrase;
	Bounds bounds;
};

} // namespace

// ORDER: a row's index is its field's id.
static constexpr MailField mail_fields[] = {
	{"from", "F", false, Bounds::None},
	{"to", "T", false, Bounds::None},
	{"cc", "C", false, Bounds::None},
	{"subject", "S", true, Bounds::None},
	{"body", "B", true, Bounds::None},
	{"flag", "G", false, Bounds::None},
	{"date", "D", false, Bounds::Date},
	{"size", "Z", false, Bounds::Size},
};

// The first rows: the fields of a value typed without a field name.
static constexpr size_t DefaultFieldCount = 5;

// The FieldInfo of row Id. The row's texts have lengths known here, so the
// compiler copies them without a call.
template <size_t Id>
static ProcIface::FieldInfo
field_info()
{
	constexpr const MailField& row = mail_fields[Id];
	return {std::string{row.field.data(), row.field.size()},
	        std::string{row.prefix.data(), row.prefix.size()}, row.supports_phrase,
	        static_cast<uint32_t>(Id)};
}

template <size_t... Ids>
static constexpr auto
field_info_makers(std::index_sequence<Ids...>)
{
	return std::array<ProcIface::FieldInfo (*)(), sizeof...(Ids)>{&field_info<Ids>...};
}

// ORDER: by id, as mail_fields.
static constexpr auto field_infos =
	field_info_makers(std::make_index_sequence<std::size(mail_fields)>{});

namespace {

// Makes the FieldInfo of the row with its id where it stays, when a list
// is built from a range of these: a FieldInfo's strings are const, so one
// made elsewhere would be copied, not moved.
struct MadeField {
	size_t id;
	operator ProcIface::FieldInfo() const { return field_infos[id](); }
};

// The ids of the default fields, and of each field alone.
constexpr auto made_fields = [] {
	std::array<MadeField, std::size(mail_fields)> made{};
	for (size_t id = 0; id != made.size(); ++id)
		made[id].id = id;
	return made;
}();

} // namespace

// What process_field answers, made anew for each call (every leaf of a
// query asks): one allocation and the FieldInfos built in place cost less
// than copying a list made once.
static ProcIface::FieldInfoVec
fields_from(size_t first_id, size_t count)
{
	const auto* first = made_fields.data() + first_id;
	return ProcIface::FieldInfoVec(first, first + count);
}

// The bit that tells an ASCII letter's cases apart.
constexpr char CaseBit = 'a' ^ 'A';

static constexpr bool
names_are_lower_case_letters()
{
	for (const auto& row : mail_fields)
		for (const char c : row.field)
			if (c < 'a' || c > 'z')
				return false;
	return true;
}

// A letter of a name is matched in either case by setting the case bit:
// only its capital and itself have that bit set and equal it.
static_assert(names_are_lower_case_letters(), "field names are lower-case letters");

// Whether typed is the name of row Id in any ASCII case. The name's
// length is known here, so the comparison is a straight line without a
// branch for each letter.
template <size_t Id>
static bool
is_typed_name(std::string_view typed)
{
	constexpr std::string_view name = mail_fields[Id].field;
	if (typed.size() != name.size())
		return false;
	int differ{0};
	for (size_t i = 0; i != name.size(); ++i)
		differ |= (typed[i] | CaseBit) ^ name[i];
	return differ == 0;
}

// No row's id.
constexpr size_t NoRow = std::size(mail_fields);

// The id of the row that typed names in any ASCII case, or NoRow. A plain
// number comes back in a register, where an optional would go through
// memory.
template <size_t... Ids>
static size_t
find_typed_field(std::string_view typed, std::index_sequence<Ids...>)
{
	size_t found{NoRow};
	((is_typed_name<Ids>(typed) && (found = Ids, true)) || ...);
	return found;
}

// Whether name is row Id's name as the table writes it. The length is
// known here, so the letters compare as one word rather than by a call.
template <size_t Id>
static bool
is_row_name(std::string_view name)
{
	constexpr std::string_view row_name = mail_fields[Id].field;
	return name.size() == row_name.size() &&
	       std::char_traits<char>::compare(name.data(), row_name.data(), row_name.size()) == 0;
}

// The bounds of the row named name; only the rows that take ranges are
// looked at, as every leaf asks.
template <size_t... Ids>
static Bounds
bounds_of_row(std::string_view name, std::index_sequence<Ids...>)
{
	Bounds found{Bounds::None};
	((mail_fields[Ids].bounds != Bounds::None && is_row_name<Ids>(name) &&
	  (found = mail_fields[Ids].bounds, true)) ||
	 ...);
	return found;
}

// What bounds_of answers, built where it is asked rather than called:
// most leaves ask whether their field takes ranges.
static inline Bounds
row_bounds(std::string_view name)
{
	return bounds_of_row(name, std::make_index_sequence<std::size(mail_fields)>{});
}

ProcIface::FieldInfoVec
MailProc::process_field(const std::string& field) const
{
	if (field.empty())
		return fields_from(0, DefaultFieldCount);
	const auto id{find_typed_field(field, std::make_index_sequence<std::size(mail_fields)>{})};
	return fields_from(id, id != NoRow ? 1 : 0); // no row: none, without an allocation
}

std::string
MailProc::process_value(const std::string&, const std::string& value) const
{
	return value;
}

Bounds
MailProc::bounds_of(std::string_view field)
{
	return row_bounds(field);
}

bool
MailProc::is_range_field(const std::string& field) const
{
	return row_bounds(field) != Bounds::None;
}

ProcIface::Range
MailProc::process_range(const std::string& field, const std::string& lower,
                        const std::string& upper) const
{
	const auto bounds{row_bounds(field)};
	if (on_note_)
		note_bounds(bounds, lower, upper);
	switch (bounds) {
	case Bounds::Date: {
		DateReader dates;
		return {dates.time_t_string(lower, true), dates.time_t_string(upper, false)};
	}
	case Bounds::Size:
		return {size_to_string(lower, true), size_to_string(upper, false)};
	case Bounds::None:
	default:
		return {lower, upper};
	}
}

/* notes on bounds read otherwise than typed */

namespace {

// An absolute date is YYYYMMDDHHMMSS or a start of it, as the date helper's
// template; its digits may come in groups with separators between them.
constexpr size_t YearDigits = 4;
constexpr size_t PartDigits = 2;
// The years whose seconds since the epoch fit the ten digits of a bound
// (up to 2286-11-20); the helper reads others as no limit.
constexpr int FirstYear = 1970;
constexpr int LastYear = 2286;

constexpr const char* NoDate = "is no date, age, 'today' or 'now'";

// Between the digit groups of an absolute date: anything but a letter or a
// digit, and the T of ISO 8601 between date and time.
bool
is_date_separator(char c)
{
	return c == 'T' || !g_ascii_isalnum(c);
}

// An age as the date helper reads it: a count and the letter of its unit.
struct Age {
	long count;
	char unit;
};

// The age that the date helper reads from the start of text; none when it
// reads no age.
std::optional<Age>
age_read(const std::string& text)
{
	// No count, or one out of range, is refused by the bounds.
	const char* end{nullptr};
	const long count = read_age_count(text.c_str(), &end);
	if (count < MinAgeCount || count > MaxAgeCount || *end == '\0' || !has_relative_unit({end, 1}))
		return std::nullopt;
	return Age{count, *end};
}

// What is wrong with text as an age, if anything.
std::optional<std::string>
age_problem(const std::string& text)
{
	const auto age{age_read(text)};
	if (!age)
		return NoDate;
	const bool as_typed = text.size() >= 2 &&
	                      text.find_first_not_of("0123456789") == text.size() - 1;
	if (as_typed)
		return std::nullopt;
	return format("is read as '%ld%c'", age->count, age->unit);
}

int
digits_value(std::string_view digits, size_t start, size_t count)
{
	int value{0};
	for (size_t i = start; i < start + count; ++i)
		value = value * 10 + (digits[i] - '0');
	return value;
}

int
days_in_month(int year, int month)
{
	return g_date_get_days_in_month(static_cast<GDateMonth>(month),
	                                static_cast<GDateYear>(year));
}

// What is wrong with the digits of an absolute date, whose parts (year,
// month, day, hour, minute, second) are all there is to check once their
// grouping is right.
std::optional<std::string>
date_parts_problem(std::string_view digits)
{
	// The smallest and largest value of each part after the year, in the
	// order of the digits; the day's largest is the month's length.
	struct Part {
		int min;
		int max;
	};
	static constexpr Part parts[] = {{1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};

	const int year{digits_value(digits, 0, YearDigits)};
	if (year < FirstYear || year > LastYear)
		return format("lies outside %d to %d", FirstYear, LastYear);

	int month{0};
	size_t at{YearDigits};
	for (const auto& part : parts) {
		if (at == digits.size())
			break;
		const int value{digits_value(digits, at, PartDigits)};
		const bool is_day = at == YearDigits + PartDigits;
		const int max = is_day ? days_in_month(year, month) : part.max;
		if (value < part.min || value > max)
			return std::string{"does not exist"};
		if (at == YearDigits)
			month = value;
		at += PartDigits;
	}
	return std::nullopt;
}

// What is wrong with text as an absolute date, if anything. Read in one
// pass, keeping only the digits that a date can use: every query with a
// date asks.
std::optional<std::string>
absolute_date_problem(std::string_view text)
{
	char digits[DateTemplateDigits];
	size_t digit_count{0};
	size_t group{0};       // the digits of the group being read
	size_t first_group{0}; // and of the first one
	bool odd_group{false};
	const auto end_group = [&] {
		if (first_group == 0)
			first_group = group;
		odd_group = odd_group || group % PartDigits != 0;
		group = 0;
	};
	for (const char c : text) {
		if (g_ascii_isdigit(c)) {
			if (digit_count < DateTemplateDigits)
				digits[digit_count] = c;
			++digit_count;
			++group;
		} else if (is_date_separator(c)) {
			if (group != 0)
				end_group();
		} else
			return NoDate;
	}
	if (group != 0)
		end_group();

	if (first_group == 0)
		return NoDate;
	if (first_group < YearDigits)
		return std::string{"is no date: the year takes four digits"};
	if (digit_count > DateTemplateDigits)
		return std::string{"is no date: it has more digits than YYYYMMDDHHMMSS"};
	if (odd_group)
		return std::string{"is no date: each part after the year takes two digits"};
	return date_parts_problem({digits, digit_count});
}

// What is wrong with a date bound, if anything, in the order in which the
// date helper tells the forms apart.
std::optional<std::string>
date_problem(const std::string& text)
{
	const std::string_view bound{text}; // compared inline, length first
	if (bound == "today" || bound == "now")
		return std::nullopt;
	if (has_relative_unit(text))
		return age_problem(text);
	return absolute_date_problem(text);
}

// The length of the size unit at text[at], the longest that the size helper
// knows (b, k, kb, m, mb, g, gb, in any case); 0 for none.
size_t
size_unit_length(const std::string& text, size_t at)
{
	if (at == text.size())
		return 0;
	const char unit = g_ascii_tolower(text[at]);
	if (unit == 'b')
		return 1;
	if (unit != 'k' && unit != 'm' && unit != 'g')
		return 0;
	const bool bytes_after = at + 1 < text.size() && g_ascii_tolower(text[at + 1]) == 'b';
	return bytes_after ? 2 : 1;
}

// What is wrong with a size bound, if anything: the size helper reads the
// first number and the unit right after it, and ignores the rest.
std::optional<std::string>
size_problem(const std::string& text)
{
	const auto start = text.find_first_of("0123456789");
	if (start == std::string::npos)
		return std::string{"is no size"};
	auto end = start;
	while (end < text.size() && g_ascii_isdigit(text[end]))
		++end;
	end += size_unit_length(text, end);
	if (start == 0 && end == text.size())
		return std::nullopt;
	return format("is read as '%s'", text.substr(start, end - start).c_str());
}

} // namespace

void
MailProc::note_bounds(Bounds bounds, const std::string& lower,
                      const std::string& upper) const
{
	const auto note = [&](const std::string& bound) {
		if (bound.empty()) // no limit, as meant
			return;
		const bool is_date = bounds == Bounds::Date;
		const auto problem{is_date ? date_problem(bound) : size_problem(bound)};
		if (problem)
			on_note_(format("%s '%s' %s", is_date ? "date" : "size",
			                bound.c_str(), problem->c_str()));
	};

	if (bounds == Bounds::None)
		return;
	note(lower);
	if (upper != lower) // a single value is both bounds
		note(upper);
}

// There is no term index to search.
StringVec
MailProc::process_regex(const std::string&, const std::regex&) const
{
	return {};
}
