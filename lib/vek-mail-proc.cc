// The fields are one table: a field's id is its row, and the rows that a
// value without a field name searches come first. Range bounds go to the
// date and size readers as typed; a note says in the user's words what a
// reader made of a bound that it did not take as typed.
#include "vek-mail-proc.hh"

#include <array>
#include <iterator>
#include <utility>

#include "utils/vek-utils-date-parts.hh"
#include "utils/vek-utils-reading.hh"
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

/* notes on bounds read otherwise than typed */

// What a note says of a bound after naming it; "" for a bound read as
// typed.
static std::string
what_was_read(const BoundReading& reading)
{
	switch (reading.reading) {
	case Reading::AsTyped: return {};
	case Reading::ReadAs: return format("is read as '%s'", reading.read_as.c_str());
	case Reading::NoDate: return "is no date, age, 'today' or 'now'";
	case Reading::ShortYear: return "is no date: the year takes four digits";
	case Reading::OddPart: return "is no date: each part after the year takes two digits";
	case Reading::TooManyDigits: return "is no date: it has more digits than YYYYMMDDHHMMSS";
	case Reading::DoesNotExist: return "does not exist";
	case Reading::YearOutside:
		return format("lies outside %d to %d", FirstBoundYear, LastBoundYear);
	// The first and the last second that ten digits hold.
	case Reading::BeforeFirstTime: return "lies before 1970-01-01 00:00:00 UTC";
	case Reading::AfterLastTime: return "lies after 2286-11-20 17:46:39 UTC";
	case Reading::NoSize: return "is no size";
	}
	return {};
}

// The note on a bound of that kind ("date", "size"), or "" for none.
static std::string
note_of(const char* kind, const std::string& bound, const BoundReading& reading)
{
	const auto what{what_was_read(reading)};
	if (what.empty())
		return {};
	return format("%s '%s' %s", kind, bound.c_str(), what.c_str());
}

// Hands the notes on the bounds lower and upper of a range of that kind
// ("date", "size"), as their readers read them, to on_note; the range.
static ProcIface::Range
noted(const MailProc::NoteFunc& on_note, const char* kind, const std::string& lower,
      BoundReading lower_reading, const std::string& upper, BoundReading upper_reading)
{
	const auto lower_note{note_of(kind, lower, lower_reading)};
	if (!lower_note.empty())
		on_note(lower_note);
	// A single value is both bounds, noted once where both read alike.
	const auto upper_note{note_of(kind, upper, upper_reading)};
	if (!upper_note.empty() && (upper != lower || upper_note != lower_note))
		on_note(upper_note);
	return {std::move(lower_reading.bound), std::move(upper_reading.bound)};
}

ProcIface::Range
MailProc::process_range(const std::string& field, const std::string& lower,
                        const std::string& upper) const
{
	switch (row_bounds(field)) {
	case Bounds::Date: {
		DateReader dates;
		if (!on_note_) // the helper's warnings, as date_to_time_t_string logs them
			return {dates.time_t_string(lower, true),
			        dates.time_t_string(upper, false)};
		auto first{dates.read(lower, true)}; // the lower bound first, as without notes
		return noted(on_note_, "date", lower, std::move(first), upper,
		             dates.read(upper, false));
	}
	case Bounds::Size: {
		if (!on_note_)
			return {size_to_string(lower, true), size_to_string(upper, false)};
		auto first{read_size_bound(lower, true)};
		return noted(on_note_, "size", lower, std::move(first), upper,
		             read_size_bound(upper, false));
	}
	case Bounds::None:
	default: return {lower, upper};
	}
}

// There is no term index to search.
StringVec
MailProc::process_regex(const std::string&, const std::regex&) const
{
	return {};
}
