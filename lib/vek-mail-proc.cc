// The fields are one table: a field's id is its row, and the rows that a
// value without a field name searches come first.
#include "vek-mail-proc.hh"

#include <string_view>

#include <glib.h>

#include "utils/vek-utils.hh"

using namespace Vek;

namespace {

// How a field stores the bounds of a range; None takes no ranges.
enum struct Bounds { None, Date, Size };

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

static ProcIface::FieldInfo
field_info(size_t id)
{
	const auto& row = mail_fields[id];
	return {std::string{row.field}, std::string{row.prefix}, row.supports_phrase,
	        static_cast<uint32_t>(id)};
}

static bool
same_name_ascii_case(std::string_view typed, std::string_view name)
{
	if (typed.size() != name.size())
		return false;
	for (size_t i = 0; i != typed.size(); ++i)
		if (g_ascii_tolower(typed[i]) != name[i])
			return false;
	return true;
}

// The row of the field named name (as the table writes it), or nullptr.
static const MailField*
find_field(std::string_view name)
{
	for (const auto& row : mail_fields)
		if (row.field == name)
			return &row;
	return nullptr;
}

ProcIface::FieldInfoVec
MailProc::process_field(const std::string& field) const
{
	FieldInfoVec fields;
	if (field.empty()) {
		for (size_t id = 0; id != DefaultFieldCount; ++id)
			fields.emplace_back(field_info(id));
		return fields;
	}
	for (size_t id = 0; id != G_N_ELEMENTS(mail_fields); ++id)
		if (same_name_ascii_case(field, mail_fields[id].field)) {
			fields.emplace_back(field_info(id));
			break;
		}
	return fields;
}

std::string
MailProc::process_value(const std::string&, const std::string& value) const
{
	return value;
}

bool
MailProc::is_range_field(const std::string& field) const
{
	const auto* row = find_field(field);
	return row && row->bounds != Bounds::None;
}

ProcIface::Range
MailProc::process_range(const std::string& field, const std::string& lower,
                        const std::string& upper) const
{
	const auto* row = find_field(field);
	switch (row ? row->bounds : Bounds::None) {
	case Bounds::Date:
		return {date_to_time_t_string(lower, true),
		        date_to_time_t_string(upper, false)};
	case Bounds::Size:
		return {size_to_string(lower, true), size_to_string(upper, false)};
	case Bounds::None:
	default:
		return {lower, upper};
	}
}

// There is no term index to search.
StringVec
MailProc::process_regex(const std::string&, const std::regex&) const
{
	return {};
}
