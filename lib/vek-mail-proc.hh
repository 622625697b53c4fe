// A field processor for mail search: from, to, cc, subject, body, flag, and
// the range fields date and size, which take date and size expressions.
#ifndef VEK_MAIL_PROC_HH__
#define VEK_MAIL_PROC_HH__

#include "vek-proc-iface.hh"

namespace Vek {

struct MailProc final : public ProcIface {
	MailProc() = default;
	~MailProc() override = default;

	FieldInfoVec process_field(const std::string& field) const override;
	std::string process_value(const std::string& field,
	                          const std::string& value) const override;
	bool is_range_field(const std::string& field) const override;
	Range process_range(const std::string& field, const std::string& lower,
	                    const std::string& upper) const override;
	StringVec process_regex(const std::string& field,
	                        const std::regex& rx) const override;
};

} // namespace Vek

#endif /* VEK_MAIL_PROC_HH__ */
