// The character set of the user's locale, in which queries arrive and
// answers leave; the front end works in UTF-8 between the two.
#ifndef VEK_QUERY_CHARSET_HH__
#define VEK_QUERY_CHARSET_HH__

#include <string>
#include <string_view>

#include <glib.h>

namespace VekCli {

class Charset {
public:
	// The character set of the locale in force now. UTF-8 locales, and the
	// C and POSIX locales, which say nothing of a character set, take bytes
	// as they are.
	static Charset of_locale();

	Charset(const Charset&) = delete;
	Charset(Charset&& rhs) noexcept;
	~Charset();

	// Whether text is converted at all.
	bool converts() const { return to_utf8_ != nullptr; }
	// Whether the locale's character set is UTF-8 (not the C locale's).
	bool is_utf8() const { return utf8_; }

	// The character set's name, for messages.
	const std::string& name() const { return name_; }

	// text in UTF-8, in utf8. False when some bytes are not of the
	// character set: each of them became U+FFFD.
	bool to_utf8(std::string_view text, std::string& utf8) const;

	// utf8 in the character set; a character that it lacks is written as
	// \uXXXX (or \UXXXXXXXX), as GLib writes such characters.
	std::string from_utf8(std::string_view utf8) const;

	// The same for messages to people: a character that the set lacks is
	// written as iconv spells it in the set ("..." for "…"), else as "?".
	std::string readable(std::string_view utf8) const;

private:
	Charset() = default;

	std::string name_;
	bool utf8_{};
	GIConv to_utf8_{nullptr};
	GIConv from_utf8_{nullptr};
	GIConv readable_{nullptr};
};

} // namespace VekCli

#endif /* VEK_QUERY_CHARSET_HH__ */
