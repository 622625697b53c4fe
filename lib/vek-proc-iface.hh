// The field-processor interface through which the parser learns what a field
// name stands for and how values and range bounds are stored; and DummyProc,
// the processor of the check program.
#ifndef VEK_PROC_IFACE_HH__
#define VEK_PROC_IFACE_HH__

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "vek-utils.hh"

namespace Vek {

struct ProcIface {
	struct FieldInfo {
		const std::string field;  // becomes the field of the node data
		const std::string prefix; // becomes the prefix of the node data
		bool supports_phrase;     // becomes the phrase flag of values
		uint32_t id;              // becomes the id of the node data
	};
	using FieldInfoVec = std::vector<FieldInfo>;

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

	FieldInfoVec process_field(const std::string& field) const override
	{
		return {{field, "x", false, 0}};
	}

	std::string process_value(const std::string&, const std::string& value) const override
	{
		return value;
	}

	bool is_range_field(const std::string& field) const override { return field == "range"; }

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
