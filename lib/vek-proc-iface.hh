// The field-processor interface through which the parser learns what a field
// name stands for and how values and range bounds are stored; and DummyProc,
// the processor of the check program.
#ifndef VEK_PROC_IFACE_HH__
#define VEK_PROC_IFACE_HH__

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "vek-block-cache.hh"
#include "vek-utils.hh"

namespace Vek {

struct ProcIface {
	struct FieldInfo {
		const std::string field;  // becomes the field of the node data
		const std::string prefix; // becomes the prefix of the node data
		bool supports_phrase;     // becomes the phrase flag of values
		uint32_t id;              // becomes the id of the node data
	};
	// Made for every leaf and dropped once the leaf is built.
	using FieldInfoVec = std::vector<FieldInfo, BlockAllocator<FieldInfo>>;

	struct Range {
		std::string lower;
		std::string upper;
	};

	ProcIface() = default;
	virtual ~ProcIface() = default;

	// The fields that a name stands for ("" for a value without a field
	// name); none when the name is no field.
	virtual FieldInfoVec process_field(const std::string& field) const = 0;

	// The value as stored for the field.
	virtual std::string process_value(const std::string& field,
	                                  const std::string& value) const = 0;

	// Whether the field takes ranges.
	virtual bool is_range_field(const std::string& field) const = 0;

	// The bounds as stored for the field.
	virtual Range process_range(const std::string& field,
	                            const std::string& lower,
	                            const std::string& upper) const = 0;

	// The field's terms that match rx, in order.
	virtual StringVec process_regex(const std::string& field,
	                                const std::regex& rx) const = 0;
};

// The check processor: every name is one field of that name (prefix "x",
// no phrases, id 0), values and bounds are stored unchanged, only "range"
// takes ranges, and no regular expression matches anything.
struct DummyProc final : public ProcIface {
	DummyProc() = default;
	~DummyProc() override = default;

	// Both are inlined whole, as the parser's leaf building is: their
	// string copies are calls otherwise.
	[[gnu::flatten]] FieldInfoVec process_field(const std::string& field) const override
	{
		// A FieldInfo's strings are const, so a list-initialised vector
		// would build the FieldInfo and then copy it; converting in place
		// lets the compiler build it where it stays.
		struct Made {
			const std::string& field;
			operator FieldInfo() const { return {field, "x", false, 0}; }
		};
		FieldInfoVec fields;
		fields.reserve(1);
		fields.emplace_back(Made{field});
		return fields;
	}

	[[gnu::flatten]] std::string process_value(const std::string&,
	                                           const std::string& value) const override
	{
		return value;
	}

	bool is_range_field(const std::string& field) const override
	{
		return std::string_view{field} == "range"; // the length first, inline
	}

	Range process_range(const std::string&, const std::string& lower,
	                    const std::string& upper) const override
	{
		return {lower, upper};
	}

	StringVec process_regex(const std::string&, const std::regex&) const override
	{
		return {};
	}
};

} // namespace Vek

#endif /* VEK_PROC_IFACE_HH__ */
