// A held term is read as OP_VALUE_GE over its slot, which Xapian has built
// in, so that remote shards answer it too; every document that holds the
// name has HeldMark there and no other, so the slot's value count is the
// exact frequency that the matcher plans with.
#include "vek-held-values.hh"

#include <algorithm>

#include "vek-schema.hh"
#include "vek-tags.hh"

using namespace Vek::Search;

namespace {

// Calls each(prefix, name, slot) for every held term.
template <typename F>
void
each_held(F&& each)
{
	for (const auto flag : held_flags)
		each(PrefixFlag, flag, flag_slot(flag));
	for (const auto& flag : flag_tags)
		each(PrefixTag, flag.tag, flag_tag_slot(flag.tag));
}

bool
is(std::string_view term, std::string_view prefix, std::string_view name)
{
	return term.size() == prefix.size() + name.size() &&
	       term.substr(0, prefix.size()) == prefix && term.substr(prefix.size()) == name;
}

Xapian::Query
slot_query(unsigned slot)
{
	return Xapian::Query{Xapian::Query::OP_VALUE_GE, slot, std::string{HeldMark}};
}

} // namespace

unsigned
Vek::Search::held_slot(std::string_view term)
{
	unsigned found = 0;
	each_held([&](std::string_view prefix, std::string_view name, unsigned slot) {
		if (is(term, prefix, name))
			found = slot;
	});
	return found;
}

Xapian::Query
Vek::Search::term_query(const std::string& term)
{
	const unsigned slot = held_slot(term);
	if (!slot)
		return Xapian::Query{term};
	return Xapian::Query{Xapian::Query::OP_OR, Xapian::Query{term}, slot_query(slot)};
}

Xapian::Query
Vek::Search::with_held_prefix(const std::string& stem, Xapian::Query query)
{
	std::vector<Xapian::Query> held;
	each_held([&](std::string_view prefix, std::string_view name, unsigned) {
		const std::string term = std::string{prefix}.append(name);
		if (term.compare(0, stem.size(), stem) == 0)
			held.push_back(term_query(term));
	});
	if (held.empty())
		return query;
	held.insert(held.begin(), std::move(query));
	return Xapian::Query{Xapian::Query::OP_OR, held.begin(), held.end()};
}

std::vector<std::string>
Vek::Search::held_names(const Xapian::Database& db, std::string_view prefix)
{
	std::vector<std::string> names;
	each_held([&](std::string_view of, std::string_view name, unsigned slot) {
		if (of == prefix && db.get_value_freq(slot) > 0)
			names.emplace_back(name);
	});
	std::sort(names.begin(), names.end());
	return names;
}

bool
Vek::Search::holds_path(const Xapian::Database& db, std::string_view path)
{
	const std::string term = path_term(path);
	for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it)
		if (db.get_document(*it).get_value(SlotPath) == path)
			return true;
	return false;
}
