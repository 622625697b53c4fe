// The payload of a query tree's leaves: a Value or a Range over one field.
#ifndef VEK_DATA_HH__
#define VEK_DATA_HH__

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "vek-utils.hh"

namespace Vek {

struct Data {
	enum struct Type : int32_t { Value = 0, Range = 1 };

	virtual ~Data() = default;

	Type type;          // set by the derived class, never changed
	std::string field;  // the field's name as the field processor knows it
	std::string prefix; // the field's prefix
	uint32_t id;        // the field's id

protected:
	Data(Type t, const std::string& f, const std::string& p, uint32_t i)
		: type{t}, field{f}, prefix{p}, id{i}
	{
	}
};

struct Value final : public Data {
	Value(const std::string& f, const std::string& p, uint32_t i,
	      const std::string& v, bool ph)
		: Data{Data::Type::Value, f, p, i}, value{v}, phrase{ph}
	{
	}

	std::string value; // as stored for the field
	bool phrase;       // the field supports phrases
};

struct Range final : public Data {
	Range(const std::string& f, const std::string& p, uint32_t i,
	      const std::string& l, const std::string& u)
		: Data{Data::Type::Range, f, p, i}, lower{l}, upper{u}
	{
	}

	std::string lower; // as stored for the field
	std::string upper;
};

// Appends the text form of data to out: ` "field" "value"` (value
// flattened, then ` (ph)` for phrases) or ` "field" "lower" "upper"`.
inline void
append_text_form(std::string& out, const Data& data)
{
	switch (data.type) {
	case Data::Type::Value: {
		const auto& val = static_cast<const Value&>(data);
		out += ' ';
		out += quote(val.field);
		out += ' ';
		out += quote(utf8_flatten(val.value));
		if (val.phrase)
			out += " (ph)";
		break;
	}
	case Data::Type::Range: {
		const auto& range = static_cast<const Range&>(data);
		out += ' ';
		out += quote(range.field);
		out += ' ';
		out += quote(range.lower);
		out += ' ';
		out += quote(range.upper);
		break;
	}
	default:
		out += "unexpected type";
		break;
	}
}

// Writes the text form of the data, which must be there.
inline std::ostream&
operator<<(std::ostream& os, const std::unique_ptr<Data>& v)
{
	std::string text;
	append_text_form(text, *v);
	return os << text;
}

} // namespace Vek

#endif /* VEK_DATA_HH__ */
