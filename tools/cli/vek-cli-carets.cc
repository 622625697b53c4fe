// Carets go by display column, so that they stand under the right
// character whatever the query's script.
#include "vek-cli-carets.hh"

#include <algorithm>
#include <string>
#include <vector>

#include "utils/vek-utils.hh"
#include "vek-cli-columns.hh"

using namespace Vek;
using VekCli::char_width;

namespace {

// Between the carets and the warnings' messages.
constexpr std::string_view MessageGap = "  ";

// The terminal column at which each byte offset of text is shown, for
// offsets in ascending order; one walk over the text serves them all. A byte
// that is not UTF-8 takes one column, and so does each byte past the end.
std::vector<size_t>
display_columns(std::string_view text, const std::vector<size_t>& offsets)
{
	std::vector<size_t> columns;
	size_t i{0};
	size_t column{0};
	for (const auto offset : offsets) {
		while (i < offset && i < text.size()) {
			const gunichar c = g_utf8_get_char_validated(text.data() + i,
			                                             text.size() - i);
			if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
				++i;
				++column;
				continue;
			}
			column += char_width(c);
			i += g_utf8_skip[static_cast<guchar>(text[i])];
		}
		columns.push_back(column + (offset > i ? offset - i : 0));
	}
	return columns;
}

} // namespace

void
VekCli::write_carets(std::ostream& os, std::string_view cleaned, const WarningVec& warnings)
{
	if (warnings.empty())
		return;

	std::vector<size_t> offsets;
	for (const auto& warning : warnings)
		offsets.push_back(warning.pos);
	std::sort(offsets.begin(), offsets.end());
	offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

	const auto columns{display_columns(cleaned, offsets)};
	std::string carets(columns.back() + 1, ' ');
	for (const auto column : columns)
		carets[column] = '^';
	os << carets << MessageGap;

	std::string_view separator;
	for (const auto& warning : warnings) {
		os << separator << warning.pos << ": " << warning.msg;
		separator = "; ";
	}
	os << '\n';
}

void
VekCli::write_query_carets(std::ostream& os, std::string_view query, const WarningVec& warnings)
{
	const auto cleaned{utf8_clean(std::string{query})};
	os << cleaned << '\n';
	write_carets(os, cleaned, warnings);
}

std::string
VekCli::warning_text(const Warning& warning)
{
	return "warning: " + std::to_string(warning.pos) + ": " + warning.msg;
}
