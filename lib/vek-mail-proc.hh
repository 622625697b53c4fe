// A field processor for mail search: from, to, cc, subject, body, flag, and
// the range fields date and size, which take date and size expressions.
#ifndef VEK_MAIL_PROC_HH__
#define VEK_MAIL_PROC_HH__

#include <functional>
#include <string>
#include <string_view>

#include "vek-proc-iface.hh"

namespace Vek {

// Open to subclasses (a search processor overrides process_regex to match
// the terms of its index) and to wrappers that forward to it.
struct MailProc : public ProcIface {
	// How a field stores the bounds of a range; None takes no ranges.
	enum struct Bounds { None, Date, Size };

	// Receives a note for each range bound that the date and size readers
	// took otherwise than typed ("date 'yesterday' is no date, age, 'today'
	// or 'now'"), in place of the date helper's GLib warning, which is
	// logged only without a receiver. The parser asks again with the bounds
	// exchanged when they come out reversed, so one query can bring the
	// same note twice.
	using NoteFunc = std::function<void(const std::string& note)>;

	explicit MailProc(NoteFunc on_note = nullptr) : on_note_{std::move(on_note)}
	{
	}
	~MailProc() override = default;

	// What the bounds of field (as process_field names it) stand for.
	static Bounds bounds_of(std::string_view field);

	FieldInfoVec process_field(const std::string& field) const override;
	std::string process_value(const std::string& field,
	                          const std::string& value) const override;
	bool is_range_field(const std::string& field) const override;
	Range process_range(const std::string& field, const std::string& lower,
	                    const std::string& upper) const override;
	StringVec process_regex(const std::string& field,
	                        const std::regex& rx) const override;

private:
	NoteFunc on_note_;
};

} // namespace Vek

#endif /* VEK_MAIL_PROC_HH__ */
