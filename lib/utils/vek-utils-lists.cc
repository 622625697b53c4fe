// String lists and path canonicalisation: thin C++ faces of GLib's
// g_strsplit and the support library's vek_canonicalize_filename.
#include "vek-utils.hh"

#include "vek-util.h"

using namespace Vek;

StringVec
Vek::split(const std::string& str, const std::string& sepa)
{
	StringVec vec;
	g_auto(GStrv) parts = g_strsplit(str.c_str(), sepa.c_str(), -1);
	if (!parts) // an empty separator
		return vec;
	for (auto part = parts; *part; ++part)
		vec.emplace_back(*part);
	return vec;
}

std::string
Vek::canonicalize_filename(const std::string& path, const std::string& relative_to)
{
	g_autofree char* canon = vek_canonicalize_filename(
	    path.c_str(), relative_to.empty() ? nullptr : relative_to.c_str());
	if (!canon)
		return {};
	return canon;
}
