// The payload of a query tree's leaves: a Value or a Range over one field.
#ifndef VEK_DATA_HH__
#define VEK_DATA_HH__

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "vek-block-cache.hh"
#include "vek-utils.hh"

namespace Vek {

struct Data {
	enum struct Type : int32_t { Value = 0, Range = 1 };

	virtual ~Data() = default;

	// Every leaf has its data, made and freed once per leaf.
	static void* operator new(size_t bytes) { return take_block(bytes); }
	static void operator delete(void* ptr, size_t bytes) noexcept
	{
		give_block(ptr, bytes);
	}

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
	// The same, with the value that make() returns made in place: a short
	// value taken over would have its bytes copied once more.
	template <typename Make, typename = decltype(std::string{std::declval<Make&>()()})>
	Value(const std::string& f, const std::string& p, uint32_t i, Make&& make, bool ph)
		: Data{Data::Type::Value, f, p, i}, value{make()}, phrase{ph}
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

// Appends quote(text) to out, with the ASCII capitals lowered when lower
// is set; without the strings that quote and utf8_flatten would make, and
// written through a pointer into room made at once (twice the text, should
// every byte need a backslash), as trees are written value by value.
inline void
append_quoted(std::string& out, std::string_view text, bool lower)
{
	const size_t start{out.size()};
	out.resize(start + 2 * text.size() + 2);
	char* at = &out[start];
	*at++ = '"';
	for (const char c : text) {
		if (c == '"' || c == '\\')
			*at++ = '\\';
		*at++ = lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	}
	*at++ = '"';
	out.resize(static_cast<size_t>(at - out.data()));
}

// Whether utf8_flatten leaves byte c as it is or lowers it: it is ASCII,
// and no NUL at which flattening would stop.
inline bool
flattens_by_lowering(char c)
{
	return c != '\0' && static_cast<unsigned char>(c) < 0x80;
}

// Whether utf8_flatten(text) only lowers the ASCII capitals of text.
inline bool
flattens_by_lowering(std::string_view text)
{
	for (const char c : text)
		if (!flattens_by_lowering(c))
			return false;
	return true;
}

// Appends the text form of data to out: ` "field" "value"` (value
// flattened, then ` (ph)` for phrases) or ` "field" "lower" "upper"`.
inline void
append_text_form(std::string& out, const Data& data)
{
	switch (data.type) {
	case Data::Type::Value: {
		const auto& val = static_cast<const Value&>(data);
		out += ' ';
		append_quoted(out, val.field, false);
		out += ' ';
		if (flattens_by_lowering(val.value))
			append_quoted(out, val.value, true);
		else
			out += quote(utf8_flatten(val.value));
		if (val.phrase)
			out += " (ph)";
		break;
	}
	case Data::Type::Range: {
		const auto& range = static_cast<const Range&>(data);
		out += ' ';
		append_quoted(out, range.field, false);
		out += ' ';
		append_quoted(out, range.lower, false);
		out += ' ';
		append_quoted(out, range.upper, false);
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
