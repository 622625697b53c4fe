// Tags as terms of the index, and the rules that every command shares on
// them: one reading of a tag's name, one set of defaults, one mapping
// between tags and Maildir flags.
#include "vek-tags.hh"

#include <algorithm>

#include <glib.h>

#include "vek-config.hh"
#include "vek-schema.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

// The Maildir info of a file's name: what follows it.
static constexpr std::string_view InfoMark = ":2,";

// The checks run in order and the first that fails sets why, which also serves as the mark of
// failure: it is cleared first, and a why still empty after the checks means that the name passed.
std::string
Vek::Search::tag_name(std::string_view typed, std::string& why)
{
	why.clear();
	if (typed.empty())
		why = "a tag has at least one character";
	else if (typed.size() > MaxTagBytes)
		why = "a tag has at most " + std::to_string(MaxTagBytes) + " bytes";
	else if (!g_utf8_validate_len(typed.data(), typed.size(), nullptr))
		why = "a tag is UTF-8";
	else if (typed.front() == '+' || typed.front() == '-')
		why = "a tag does not start with + or -";
	else {
		// Stepping by whole characters relies on the UTF-8 check above. typed need not end in a
		// NUL, so the end is found by its size.
		for (const char* p = typed.data(); p != typed.data() + typed.size();
		     p = g_utf8_next_char(p)) {
			const gunichar c = g_utf8_get_char(p);
			if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == '(' || c == ')' ||
			    c == '"' || c == '*') {
				why = "a tag holds no blank, control character, ( ) \" or *";
				break;
			}
		}
	}
	if (!why.empty())
		return {};
	g_autofree char* lower = g_utf8_strdown(typed.data(), static_cast<gssize>(typed.size()));
	std::string tag{lower};
	// Lower case can take more bytes than what was typed: "Ⱥ" has two and its lower case three, so
	// 100 of them pass the first check at 200 bytes and fail here at 300.
	if (tag.size() > MaxTagBytes) {
		why = "a tag has at most " + std::to_string(MaxTagBytes) + " bytes";
		return {};
	}
	return tag;
}

// Only for tags without a slot: set_tags asks flag_tag_slot first. tags_of takes the prefix off
// again.
std::string
Vek::Search::tag_term(std::string_view tag)
{
	return prefixed(PrefixTag, tag);
}

std::vector<std::string>
Vek::Search::tags_of(const Xapian::Document& doc)
{
	std::vector<std::string> tags;
	auto it = doc.termlist_begin();
	// A termlist is in byte order, so the tag terms stand together: skip to the first, stop at the
	// first term without the prefix.
	for (it.skip_to(std::string{PrefixTag}); it != doc.termlist_end(); ++it) {
		const std::string term = *it;
		if (term.compare(0, PrefixTag.size(), PrefixTag) != 0)
			break;
		tags.push_back(term.substr(PrefixTag.size()));
	}
	for (const auto& flag : flag_tags)
		if (!doc.get_value(flag_tag_slot(flag.tag)).empty())
			tags.emplace_back(flag.tag);
	// The flag tags were appended after the terms. retag compares this list whole with the new
	// one, so the order must be fixed.
	std::sort(tags.begin(), tags.end());
	return tags;
}

bool
Vek::Search::holds_tags(const Xapian::Database& db)
{
	const std::string prefix{PrefixTag};
	// Answered from the term list and the slots' counts of values, without reading a document.
	return db.allterms_begin(prefix) != db.allterms_end(prefix) ||
	       std::any_of(std::begin(flag_tags), std::end(flag_tags), [&](const FlagTag& flag) {
		       return db.get_value_freq(flag_tag_slot(flag.tag)) > 0;
	       });
}

std::vector<std::string>
Vek::Search::shown_tags(const Record& record)
{
	// Nothing is sorted here: the order is the record's, which set_tags writes sorted.
	std::vector<std::string> tags;
	for (auto& tag : Vek::split(record.tags, " "))
		if (!tag.empty())
			tags.push_back(std::move(tag));
	return tags;
}

void
Vek::Search::set_tags(Xapian::Document& doc, const std::vector<std::string>& tags)
{
	// Only what changes: add_term on a held tag would raise its wdf and the
	// document's length at every run that sets it again.
	const auto held = tags_of(doc);
	// Slot 0 means that the tag is a term. Only held tags are removed, as remove_term throws for a
	// term that the document lacks.
	for (const auto& tag : held)
		if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
			if (const auto slot = flag_tag_slot(tag))
				doc.remove_value(slot);
			else
				doc.remove_term(tag_term(tag));
		}
	for (const auto& tag : tags)
		if (std::find(held.begin(), held.end(), tag) == held.end()) {
			if (const auto slot = flag_tag_slot(tag))
				doc.add_value(slot, std::string{HeldMark});
			else
				doc.add_term(tag_term(tag));
		}
	// In the record too, which vek find reads anyway: a value slot would
	// cost it a lookup a match, a quarter of the time of a long list.
	Record record;
	// Without a readable record, the changes to terms and slots above still stand.
	if (!decode_record(doc.get_data(), record))
		return;
	std::vector<std::string> held_after{tags};
	std::sort(held_after.begin(), held_after.end());
	held_after.erase(std::unique(held_after.begin(), held_after.end()), held_after.end());
	// Joined by blanks, as shown_tags splits them; tag_name lets no blank into a tag. "work" and
	// "draft" become "draft work".
	record.tags.clear();
	for (const auto& tag : held_after)
		record.tags.append(record.tags.empty() ? "" : " ").append(tag);
	doc.set_data(encode_record(record));
}

static bool
has_tag(const std::vector<std::string>& tags, std::string_view tag)
{
	return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The configured tags as the index holds them.
static std::vector<std::string>
configured_tags(const Config& config, const char* key, std::vector<std::string> typed)
{
	std::vector<std::string> tags;
	for (const auto& name : typed) {
		std::string why;
		std::string tag = tag_name(name, why);
		if (tag.empty())
			throw ConfigError{config.path() + ": " + key + ": '" + name +
			                  "' is no tag: " + why};
		// Compared after tag_name, so "Work" and "work" count as one; the first keeps its place.
		if (!has_tag(tags, tag))
			tags.push_back(std::move(tag));
	}
	return tags;
}

TagRules
Vek::Search::tag_rules()
{
	const Config config = Config::read();
	return {configured_tags(config, "new.tags", config.new_tags()),
	        configured_tags(config, "search.exclude_tags", config.exclude_tags()),
	        config.synchronize_flags()};
}

// Looks for the mark in the last part of the path only, so one in a directory's name does not
// count. "cur/1:2,FS" gives "FS"; no mark gives an empty view. The result points into path.
static std::string_view
info_of(std::string_view path)
{
	const auto slash = path.rfind('/');
	const auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
	const auto mark = base.find(InfoMark);
	return mark == std::string_view::npos ? std::string_view{}
	                                      : base.substr(mark + InfoMark.size());
}

std::vector<std::string>
Vek::Search::tags_with_flags(std::vector<std::string> tags, std::string_view path)
{
	const auto info = info_of(path);
	for (const auto& flag : flag_tags) {
		// For "FS", F puts flagged on and S takes unread off. A name without info gets unread
		// alone.
		const bool on = (info.find(flag.letter) != std::string_view::npos) != flag.inverse;
		const auto at = std::find(tags.begin(), tags.end(), flag.tag);
		if (on && at == tags.end())
			tags.emplace_back(flag.tag);
		else if (!on && at != tags.end())
			tags.erase(at);
	}
	std::sort(tags.begin(), tags.end());
	return tags;
}

// "new/1" with the tag flagged gets F, and S because unread is missing: "cur/1:2,FS". With unread
// alone no letter is due, so it stays "new/1".
std::string
Vek::Search::path_with_tags(std::string_view path, const std::vector<std::string>& tags)
{
	const std::string_view info = info_of(path);
	std::string letters;
	for (char c : info)
		if (std::none_of(std::begin(flag_tags), std::end(flag_tags),
		                 [&](const FlagTag& flag) { return flag.letter == c; }))
			letters += c;
	for (const auto& flag : flag_tags)
		if (has_tag(tags, flag.tag) != flag.inverse)
			letters += flag.letter;
	// Maildir keeps its letters in ASCII order. A name that has them in another order counts as
	// different, and gets a new path.
	std::sort(letters.begin(), letters.end());
	if (letters == info)
		return std::string{path};
	const auto slash = path.rfind('/');
	std::string dir{slash == std::string_view::npos ? std::string_view{}
	                                                : path.substr(0, slash + 1)};
	std::string base{slash == std::string_view::npos ? path : path.substr(slash + 1)};
	const auto mark = base.find(InfoMark);
	if (mark != std::string::npos)
		base.resize(mark);
	// A file with info is no longer new: mail readers move it to cur/.
	if (dir == "new/")
		dir = "cur/";
	else if (dir.size() > 5 && dir.compare(dir.size() - 5, 5, "/new/") == 0)
		dir.replace(dir.size() - 5, 5, "/cur/");
	// The mark stays even when no letter is left: "cur/1:2,S" with the tag unread becomes
	// "cur/1:2,".
	return dir + base + std::string{InfoMark} + letters;
}
