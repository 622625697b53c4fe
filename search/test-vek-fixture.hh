// What the tests of the fixture Maildir (search/testdata/maildir) share:
// where it is, and its messages named by their numbers.
#ifndef VEK_TEST_FIXTURE_HH__
#define VEK_TEST_FIXTURE_HH__

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <xapian.h>

#include "vek-schema.hh"

namespace VekTest {

inline std::string
fixture_maildir()
{
	return std::string{g_getenv("G_TEST_SRCDIR")} + "/search/testdata/maildir";
}

// A message's number in the fixture: "cur/1700000004.M4P1.fixture:2,FS" is 4.
inline std::string
number_of(const std::string& path)
{
	const auto m = path.find(".M");
	const auto p = path.find('P', m);
	return m == std::string::npos || p == std::string::npos ? path
	                                                         : path.substr(m + 2, p - m - 2);
}

// The numbers of the messages of db that match query, in increasing
// order, blank separated.
inline std::string
numbers_matching(const Xapian::Database& db, const Xapian::Query& query)
{
	Xapian::Enquire enquire{db};
	enquire.set_query(query);
	std::vector<int> numbers;
	for (const auto& match : enquire.get_mset(0, db.get_doccount() + 1))
		numbers.push_back(std::atoi(
			number_of(db.get_document(match).get_value(Vek::Search::SlotPath)).c_str()));
	std::sort(numbers.begin(), numbers.end());
	std::string text;
	for (int n : numbers)
		text += (text.empty() ? "" : " ") + std::to_string(n);
	return text;
}

} // namespace VekTest

#endif /* VEK_TEST_FIXTURE_HH__ */
