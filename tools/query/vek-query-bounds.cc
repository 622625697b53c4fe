// Stored bounds are ten digits, seconds since the epoch or bytes; a bound
// that is not (or no longer) such a number is shown as it is.
#include "vek-query-bounds.hh"

#include <cstdint>
#include <string_view>

#include <glib.h>

using namespace VekQuery;
using Bounds = Vek::MailProc::Bounds;

namespace {

// The open bounds of the stored form: no lower and no upper limit.
constexpr std::string_view OpenLower = "0000000000";
constexpr std::string_view OpenUpper = "9999999999";
constexpr std::string_view OpenText = "open";

// Local time, with the zone, so that the reader knows which one.
constexpr const char* DateFormat = "%Y-%m-%d %H:%M:%S %Z";

struct SizeUnit {
	uint64_t bytes;
	const char* name;
};

// Largest first.
constexpr SizeUnit SizeUnits[] = {
	{uint64_t{1} << 30, "GiB"},
	{uint64_t{1} << 20, "MiB"},
	{uint64_t{1} << 10, "KiB"},
	{1, "B"},
};

// One decimal for sizes that are no whole number of their unit.
constexpr double SizeRounding = 0.05;

bool
stored_number(const std::string& bound, guint64& number)
{
	return g_ascii_string_to_unsigned(bound.c_str(), 10, 0, G_MAXUINT64, &number,
	                                  nullptr);
}

std::string
shown_date(guint64 seconds)
{
	g_autoptr(GDateTime) time =
		g_date_time_new_from_unix_local(static_cast<gint64>(seconds));
	if (!time)
		return {};
	g_autofree gchar* text = g_date_time_format(time, DateFormat);
	return text ? text : "";
}

// In the largest unit that the size reaches: "10 KiB", "1.5 MiB"; a size
// that rounds up to 1024 of its unit is shown in the next.
std::string
shown_size(guint64 bytes)
{
	for (size_t i = 0; i < G_N_ELEMENTS(SizeUnits); ++i) {
		const auto& unit = SizeUnits[i];
		if (bytes < unit.bytes)
			continue;
		if (bytes % unit.bytes == 0)
			return std::to_string(bytes / unit.bytes) + " " + unit.name;
		const double count = static_cast<double>(bytes) / static_cast<double>(unit.bytes);
		if (i > 0 && count + SizeRounding >= 1024)
			return "1.0 " + std::string{SizeUnits[i - 1].name};
		g_autofree gchar* text = g_strdup_printf("%.1f %s", count, unit.name);
		return text;
	}
	return "0 B";
}

std::string
shown_bound(Bounds kind, const std::string& bound, std::string_view open)
{
	guint64 number{0};
	if (bound == open)
		return std::string{OpenText};
	if (!stored_number(bound, number))
		return bound;
	const auto shown{kind == Bounds::Date ? shown_date(number) : shown_size(number)};
	return shown.empty() ? bound : shown;
}

} // namespace

std::string
VekQuery::shown_bounds(Bounds kind, const std::string& lower,
                       const std::string& upper)
{
	if (kind == Bounds::None)
		return {};
	return shown_bound(kind, lower, OpenLower) + " .. " +
	       shown_bound(kind, upper, OpenUpper);
}
