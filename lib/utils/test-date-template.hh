// How a date template was read before the date helper read its fields by
// hand: strptime with each format in turn on one record. The tests and the
// date fuzz target hold the hand reading against it.
#ifndef VEK_TEST_DATE_TEMPLATE_HH__
#define VEK_TEST_DATE_TEMPLATE_HH__

#include <ctime>

namespace Vek {

inline bool
strptime_date_template(const char* digits, struct tm* tbuf)
{
	static constexpr const char* formats[] = {
		"%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d", "%Y%m", "%Y",
	};
	*tbuf = {};
	for (const char* frm : formats)
		if (strptime(digits, frm, tbuf))
			return true;
	return false;
}

// Whether two records read from a template hold the same date and time.
inline bool
same_date_fields(const struct tm& a, const struct tm& b)
{
	return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
	       a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

} // namespace Vek

#endif /* VEK_TEST_DATE_TEMPLATE_HH__ */
