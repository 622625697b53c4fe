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
	// The same, taking over the value.
	Value(const std::string& f, const std::string& p, uint32_t i,
	      std::string&& v, bool ph)
		: Data{Data::Type::Value, f, p, i}, value{std::move(v)}, phrase{ph}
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
	// The same, taking over the bounds.
	Range(const std::string& f, const std::string& p, uint32_t i, std::string&& l,
	      std::string&& u)
		: Data{Data::Type::Range, f, p, i}, lower{std::move(l)}, upper{std::move(u)}
	{
	}

	std::string lower; // as stored for the field
	std::string upper;
};

// Writes the text form of the data, which must be there: ` "field" "value"`
// (value flattened, then ` (ph)` for phrases) or ` "field" "lower" "upper"`.
inline std::ostream&
operator<<(std::ostream& os, const std::unique_ptr<Data>& v)
{
	switch (v->type) {
	case Data::Type::Value: {
		const auto& val = static_cast<const Value&>(*v);
		os << ' ' << quote(val.field) << ' ' << quote(utf8_flatten(val.value));
		if (val.phrase)
			os << " (ph)";
		break;
	}
	case Data::Type::Range: {
		const auto& range = static_cast<const Range&>(*v);
		os << ' ' << quote(range.field) << ' ' << quote(range.lower) << ' '
		   << quote(range.upper);
		break;
	}
	default:
		os << "unexpected type";
		break;
	}
	return os;
}

} // namespace Vek

#endif /* VEK_DATA_HH__ */
