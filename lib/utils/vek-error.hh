// The exception type of the tool: a code and a message.
//
// Error is deliberately not a std::runtime_error, so that handlers for
// runtime errors (which absorb failures of user-supplied code) let it pass.
#ifndef VEK_ERROR_HH__
#define VEK_ERROR_HH__

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

#include <glib.h>

#include "vek-utils.hh"

namespace Vek {

struct Error final : public std::exception {
	enum struct Code : int32_t {
		AccessDenied = 100,
		Command = 101,
		File = 102,
		Index = 103,
		Internal = 104,
		InvalidArgument = 105,
		Message = 106,
		NotFound = 107,
		Parsing = 108,
		Query = 109,
		SchemaMismatch = 110,
		Store = 111,
	};

	// The code and the message, copied.
	Error(Code code, const std::string& msg) : code_{code}, what_{msg} {}

	// The message is format(frm, ...).
	G_GNUC_PRINTF(3, 4) Error(Code code, const char* frm, ...) : code_{code}
	{
		va_list args;
		va_start(args, frm);
		what_ = format(frm, args);
		va_end(args);
	}

	// The formatted text, then ": " and the message of *err (if any); *err is
	// cleared.
	G_GNUC_PRINTF(4, 5) Error(Code code, GError** err, const char* frm, ...)
		: code_{code}
	{
		va_list args;
		va_start(args, frm);
		what_ = format(frm, args);
		va_end(args);
		if (err && *err) {
			what_ += ": ";
			what_ += (*err)->message;
			g_clear_error(err);
		}
	}

	Error(Error&& other) = default;
	Error(const Error&) = delete;
	~Error() override = default;

	const char* what() const noexcept override { return what_.c_str(); }
	Code code() const noexcept { return code_; }

private:
	const Code code_;
	std::string what_;
};

} // namespace Vek

#endif /* VEK_ERROR_HH__ */
