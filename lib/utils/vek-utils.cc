#include "vek-utils.hh"

#include <cstring>
#include <iostream>

#include <glib/gprintf.h>

using namespace Vek;

std::string
Vek::quote(const std::string& str)
{
	std::string quoted;
	quoted.reserve(str.size() + 2);
	quoted += '"';
	for (const char kar : str) {
		if (kar == '"' || kar == '\\')
			quoted += '\\';
		quoted += kar;
	}
	quoted += '"';
	return quoted;
}

std::string
Vek::format(const char* frm, va_list args)
{
	char* str{};
	if (g_vasprintf(&str, frm, args) == -1) {
		std::cerr << "string format failed" << std::endl;
		return {};
	}
	std::string result{str};
	g_free(str);
	return result;
}

std::string
Vek::format(const char* frm, ...)
{
	va_list args;
	va_start(args, frm);
	auto str{format(frm, args)};
	va_end(args);
	return str;
}

static gunichar
unichar_tolower(gunichar uc)
{
	if (!g_unichar_isalpha(uc))
		return uc;
	if (g_unichar_get_script(uc) != G_UNICODE_SCRIPT_LATIN)
		return g_unichar_tolower(uc);

	// Latin letters without a decomposition that still have a plain form.
	switch (uc) {
	case 0x00c6: // Æ
	case 0x00e6: // æ
		return 'e';
	case 0x00f8: // ø
		return 'o';
	case 0x0110: // Đ
	case 0x0111: // đ
		return 'd';
	default:
		return g_unichar_tolower(uc);
	}
}

// Returns a newly allocated flattened text, or NULL.
static char*
gx_utf8_flatten(const gchar* str, gssize len)
{
	g_return_val_if_fail(str, nullptr);

	// g_utf8_normalize lets some invalid forms through (overlong sequences,
	// surrogates), so check first.
	if (!g_utf8_validate(str, len, nullptr))
		return nullptr;

	char* norm = g_utf8_normalize(str, len, G_NORMALIZE_ALL);
	if (!norm)
		return nullptr;

	GString* gstr = g_string_sized_new(strlen(norm));
	for (const char* cur = norm; *cur; cur = g_utf8_next_char(cur)) {
		const gunichar uc = g_utf8_get_char(cur);
		if (g_unichar_combining_class(uc) != 0)
			continue;
		g_string_append_unichar(gstr, unichar_tolower(uc));
	}
	g_free(norm);

	return g_string_free(gstr, FALSE);
}

std::string
Vek::utf8_flatten(const char* str)
{
	if (!str)
		return {};

	if (g_str_is_ascii(str)) {
		std::string lower{str};
		for (auto& kar : lower)
			kar = g_ascii_tolower(kar);
		return lower;
	}

	char* flat = gx_utf8_flatten(str, -1);
	if (!flat)
		return {};
	std::string result{flat};
	g_free(flat);
	return result;
}

std::string
Vek::utf8_clean(const std::string& dirty)
{
	const char* cur = dirty.c_str();
	const char* const end = cur + strlen(cur); // the text ends at its first NUL

	std::string clean;
	clean.reserve(end - cur);
	while (cur < end) {
		const auto byte = static_cast<unsigned char>(*cur);
		if (byte < 0x80) {
			clean += (byte < 0x20 || byte == 0x7f) ? ' ' : *cur;
			++cur;
			continue;
		}
		// Never read past the end, also when the last sequence is cut short;
		// bytes that do not decode pass through as they are.
		const auto uc = g_utf8_get_char_validated(cur, end - cur);
		if (uc == static_cast<gunichar>(-1) || uc == static_cast<gunichar>(-2)) {
			clean += *cur++;
			continue;
		}
		const auto len = g_utf8_skip[byte];
		if (g_unichar_iscntrl(uc))
			clean += ' ';
		else
			clean.append(cur, len);
		cur += len;
	}

	const auto first = clean.find_first_not_of(' ');
	if (first == std::string::npos)
		return {};
	const auto last = clean.find_last_not_of(' ');
	return clean.substr(first, last - first + 1);
}

/* date expressions */

/* size expressions */

/* string lists, path canonicalisation and check assertions */
