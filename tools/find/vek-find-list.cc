// The values come from the index's term lists and value statistics alone,
// which hold each folder and tag once however many messages carry it: no
// document is read.
#include "vek-find-list.hh"

#include <algorithm>

#include <glib.h>

#include "vek-held-values.hh"
#include "vek-schema.hh"

using namespace Vek::Search;

namespace {

enum struct Listed { Folders, Tags, Flags, None };

struct ListedName {
	std::string_view name;
	Listed listed;
};

// The search fields' names and aliases (see vek-search-proc.cc).
constexpr ListedName listed_names[] = {
	{"maildir", Listed::Folders}, {"folder", Listed::Folders}, {"tag", Listed::Tags},
	{"is", Listed::Tags},         {"flag", Listed::Flags},
};

Listed
listed_of(std::string_view field)
{
	for (const auto& row : listed_names)
		if (field.size() == row.name.size() &&
		    g_ascii_strncasecmp(field.data(), row.name.data(), field.size()) == 0)
			return row.listed;
	return Listed::None;
}

// The text after prefix of each whole term of db that has it.
std::vector<std::string>
term_texts(const Xapian::Database& db, std::string_view prefix)
{
	std::vector<std::string> texts;
	const std::string start{prefix};
	for (auto term = db.allterms_begin(start); term != db.allterms_end(start); ++term) {
		const std::string& name = *term;
		if (!is_cut_key(name))
			texts.push_back(name.substr(prefix.size()));
	}
	return texts;
}

} // namespace

bool
VekFind::is_listed_field(std::string_view field)
{
	return listed_of(field) != Listed::None;
}

bool
VekFind::listed_from_index(std::string_view field)
{
	const auto listed = listed_of(field);
	return listed == Listed::Folders || listed == Listed::Tags;
}

std::vector<std::string>
VekFind::listed_values(const Xapian::Database& db, std::string_view field)
{
	switch (listed_of(field)) {
	case Listed::Folders: return term_texts(db, PrefixMaildir);
	case Listed::Tags: {
		// The tags that mirror flags are held in value slots.
		auto tags = term_texts(db, PrefixTag);
		for (auto& name : held_names(db, PrefixTag))
			tags.push_back(std::move(name));
		std::sort(tags.begin(), tags.end());
		tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
		return tags;
	}
	case Listed::Flags: {
		std::vector<std::string> names{std::begin(held_flags), std::end(held_flags)};
		std::sort(names.begin(), names.end());
		return names;
	}
	case Listed::None: break;
	}
	return {};
}
