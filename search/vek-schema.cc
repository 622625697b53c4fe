// The terms and keys that indexing writes and searching looks up, in one
// place, so that the two cannot drift apart.
#include "vek-schema.hh"

#include <glib.h>

#include "vek-maildir.hh"
#include "vek-utils.hh"

using namespace Vek::Search;

// A hex SHA-1 and the mark before it, at the end of a cut path term.
static constexpr size_t HashedTail = 1 + 40;

std::string
Vek::Search::prefixed(std::string_view prefix, std::string_view text)
{
	std::string term;
	term.reserve(prefix.size() + text.size());
	term.append(prefix).append(text);
	return term;
}

std::string
Vek::Search::path_key(std::string_view prefix, std::string_view path)
{
	std::string term = prefixed(prefix, path);
	if (term.size() <= MaxTermBytes)
		return term;
	g_autofree char* hash = g_compute_checksum_for_data(
		G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(path.data()), path.size());
	// Cut before a character, so that a term of UTF-8 stays UTF-8.
	size_t cut = MaxTermBytes - HashedTail;
	while (cut > prefix.size() && (static_cast<unsigned char>(term[cut]) & 0xc0) == 0x80)
		--cut;
	term.resize(cut);
	return term.append("#").append(hash);
}

bool
Vek::Search::is_cut_key(std::string_view key)
{
	// A cut goes back at most three bytes to the start of a character.
	constexpr size_t MaxCharTail = 3;
	if (key.size() > MaxTermBytes || key.size() + MaxCharTail < MaxTermBytes)
		return false;
	const auto tail = key.substr(key.size() - HashedTail);
	return tail.front() == '#' &&
	       tail.find_first_not_of("0123456789abcdef", 1) == std::string_view::npos;
}

std::string
Vek::Search::path_term(std::string_view path)
{
	const std::string_view folder = dir_of(dir_of(path));
	return path_key(PrefixPath, std::string{folder}.append("/").append(unique_name(path)));
}

std::string
Vek::Search::date_bucket_term(std::string_view date_value)
{
	return prefixed(PrefixDateBucket, date_value.substr(0, DateBucketDigits));
}

std::string
Vek::Search::folder_term(std::string_view folder)
{
	return path_key(PrefixMaildir,
	                Vek::utf8_flatten(folder.empty() ? std::string{"/"} : std::string{folder}));
}

// What a message without a Message-ID is known by, before its hash: a text
// no Message-ID of a mail program's making takes.
static constexpr std::string_view ContentKeyMark = "vek-sha1-";

// The hex digits of message_hash: 64 bits.
static constexpr size_t MessageHashDigits = 16;

std::string
Vek::Search::message_key(std::string_view msgid, std::string_view content_sha1)
{
	const std::string flat = Vek::utf8_flatten(std::string{msgid});
	if (flat.empty())
		return prefixed(ContentKeyMark, content_sha1);
	return path_key(PrefixMsgId, flat).substr(PrefixMsgId.size());
}

std::string
Vek::Search::message_key_term(std::string_view key)
{
	return prefixed(PrefixMsgId, key);
}

std::string
Vek::Search::reference_term(std::string_view msgid)
{
	return path_key(PrefixReference, Vek::utf8_flatten(std::string{msgid}));
}

std::string
Vek::Search::message_hash(std::string_view key)
{
	g_autofree char* hash = g_compute_checksum_for_data(
		G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(key.data()), key.size());
	return std::string{hash, MessageHashDigits};
}
