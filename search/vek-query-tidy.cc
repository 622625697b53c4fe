// One walk on an explicit stack, children before their node: a leaf (or the
// or that the parser builds for one value over several fields) is rewritten
// as a whole, and an operator then drops the children that came to nothing.
// A dropped tree is marked Invalid, a type the parser never builds.
#include "vek-query-tidy.hh"

#include <algorithm>

#include "vek-compile.hh"
#include "vek-schema.hh"
#include "vek-search-proc.hh"
#include "vek-threads.hh"
#include "vek-tokenizer.hh"
#include "vek-utils.hh"
#include "vek-words.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

using Type = Node::Type;

bool
is_value(const Tree& tree)
{
	return tree.node.type == Type::Value && tree.node.data;
}

Value&
value_of(Tree& tree)
{
	return static_cast<Value&>(*tree.node.data);
}

// Whether tree is the or that the parser builds for one value over several
// fields: its children are values of one text from one field name, which
// is the default fields (more than the two children of an or typed) or a
// group such as recip. A regexp's matches have no prefix.
bool
is_value_over_fields(Tree& tree)
{
	if (tree.node.type != Type::OpOr || tree.children.size() < 2)
		return false;
	auto& first = tree.children.front();
	for (auto& child : tree.children)
		if (!is_value(child) || value_of(child).prefix.empty() ||
		    value_of(child).value != value_of(first).value)
			return false;
	if (tree.children.size() > 2)
		return true;
	const auto a = split_field_name(value_of(first).field);
	const auto b = split_field_name(value_of(tree.children.back()).field);
	return !a.group.empty() && a.group == b.group && a.sign == b.sign;
}

bool
is_leaf_group(Tree& tree)
{
	return is_value(tree) || (tree.node.type == Type::Range && tree.node.data) ||
	       is_value_over_fields(tree);
}

// The data of a leaf group, each field's.
std::vector<Data*>
data_of(Tree& tree)
{
	std::vector<Data*> data;
	if (tree.node.data)
		data.push_back(tree.node.data.get());
	else
		for (auto& child : tree.children)
			data.push_back(child.node.data.get());
	return data;
}

// Whether a '-' or '+' at the start of text is a sign: a letter or digit
// follows it, as Xapian's query parser reads it.
bool
has_sign(std::string_view text)
{
	if (text.size() < 2 || (text[0] != '-' && text[0] != '+'))
		return false;
	const auto c = static_cast<unsigned char>(text[1]);
	return c >= 0x80 || g_ascii_isalnum(c);
}

// Values that are names, not words: a dash may start them.
bool
is_name_field(std::string_view field)
{
	return field == "msgid" || field == "maildir";
}

// The query as the group was typed, for a note: the field name when one was
// typed, and the value.
std::string
typed_form(Tree& tree, char sign)
{
	auto* data = data_of(tree).front();
	const auto name = split_field_name(data->field);
	const std::string field = (sign ? std::string{sign} : std::string{}) +
	                          std::string{name.group.empty() ? name.field : name.group};
	if (tree.node.type == Type::Range)
		return field + ":...";
	const auto& text = static_cast<Value*>(data)->value;
	if (tree.children.size() > 1 && name.group.empty())
		return text; // the default fields: no name typed
	return field + ":" + text;
}

void
add_note(std::vector<std::string>& notes, std::string note)
{
	if (std::find(notes.begin(), notes.end(), note) == notes.end())
		notes.push_back(std::move(note));
}

void
wrap_in_not(Tree& tree)
{
	Tree inner{std::move(tree.node)};
	inner.children = std::move(tree.children);
	tree.children.clear();
	tree.node = Node{Type::OpNot};
	tree.add_child(std::move(inner));
}

void
drop(Tree& tree)
{
	tree.children.clear();
	tree.node = Node{Type::Invalid};
}

bool
is_dropped(const Tree& tree)
{
	return tree.node.type == Type::Invalid;
}

bool
is_quoted(const Data& data, const TidyOptions& options)
{
	if (data.type != Data::Type::Value)
		return false;
	const auto& value = static_cast<const Value&>(data).value;
	return std::find(options.quoted.begin(), options.quoted.end(), value) !=
	       options.quoted.end();
}

// A value of one word of a stemmed field as the terms of its stem: an or of
// the stem as a word and as the stem of other words (stem_term), each a
// value of one word that the compiler makes that term of.
void
stem_value(Tree& tree, const Xapian::Stem& stem)
{
	const auto& value = value_of(tree);
	if (value.prefix != PrefixSubject && value.prefix != PrefixBody)
		return;
	if (!value.value.empty() && value.value.back() == '*')
		return;
	const auto words = cut_words(value.value);
	if (words.size() != 1)
		return;
	const std::string stemmed = stem(std::string{words.front()});
	const std::string stem_prefix = std::string{PrefixStem} + value.prefix;
	Tree either{Node{Type::OpOr}};
	for (const auto* prefix : {&value.prefix, &stem_prefix})
		either.add_child(
			Tree{Node{Type::Value, std::make_unique<Value>(value.field, *prefix,
		                                                       value.id, stemmed, false)}});
	tree = std::move(either);
}

// A leaf group as meant: signs read, dropped when it has no word, and
// stemmed.
void
tidy_leaf_group(Tree& tree, const TidyOptions& options, std::vector<std::string>& notes,
                std::vector<std::string>& dropped)
{
	const auto data = data_of(tree);
	const bool quoted = is_quoted(*data.front(), options);
	char sign = split_field_name(data.front()->field).sign;
	if (sign) {
		for (auto* each : data)
			each->field.erase(0, 1);
	} else if (data.front()->type == Data::Type::Value && !quoted &&
	           !is_name_field(split_field_name(data.front()->field).field) &&
	           has_sign(static_cast<Value*>(data.front())->value)) {
		sign = static_cast<Value*>(data.front())->value.front();
		for (auto* each : data)
			static_cast<Value*>(each)->value.erase(0, 1);
	}
	if (sign == '-') {
		const auto typed = typed_form(tree, 0);
		add_note(notes, format("'-%s' is read as 'not %s'", typed.c_str(), typed.c_str()));
	}

	if (tree.node.type != Type::Range) {
		// Compiled as it would be, so that "no word" means what the
		// compiler makes of it, nothing else.
		Tree& one = tree.children.empty() ? tree : tree.children.front();
		// A thread:ID has terms only once it is looked up in the index.
		const bool thread = one.node.type == Type::Value && one.node.data &&
		                    one.node.data->id == FieldIdThread;
		if (!thread && compile(one).empty()) {
			const auto typed = typed_form(tree, sign);
			// A blank before or after ".." ends the range's value.
			const char* range_hint =
				typed.find("..") != std::string::npos
					? "; a range is written without blanks, as date:2009-11.."
					: "";
			add_note(notes, format("'%s' holds no word to search for and is left out%s",
			                       typed.c_str(), range_hint));
			dropped.push_back(typed);
			drop(tree);
			return;
		}
	}
	if (options.stem && !quoted && is_value(tree))
		stem_value(tree, *options.stem);
	else if (options.stem && !quoted && tree.node.type != Type::Range)
		for (auto& child : tree.children)
			stem_value(child, *options.stem);
	if (sign == '-')
		wrap_in_not(tree);
}

// An operator once its children are done: without those that came to
// nothing, itself dropped when none is left or a not lost its operand, and
// replaced by its child when one is left.
void
finish_operator(Tree& tree)
{
	auto& children = tree.children;
	children.erase(std::remove_if(children.begin(), children.end(), is_dropped),
	               children.end());
	if (children.empty() || (tree.node.type == Type::OpNot && children.size() != 1)) {
		drop(tree);
		return;
	}
	if (children.size() == 1 && tree.node.type != Type::OpNot) {
		Tree only{std::move(children.front())};
		tree = std::move(only);
	}
}

} // namespace

std::vector<std::string>
Vek::Search::quoted_values(const std::string& query)
{
	// A quoted word ends at its closing quote, so the text before its
	// position ends with one.
	const std::string cleaned = utf8_clean(query);
	std::vector<std::string> values;
	for (const auto& token : tokenize(query)) {
		if (token.type != Token::Type::Data || token.pos == 0 ||
		    token.pos > cleaned.size() || cleaned[token.pos - 1] != '"')
			continue;
		// The parser's split of a field name from its value.
		std::string_view text{token.str};
		const auto colon = text.find(':');
		if (colon != std::string_view::npos && colon != 0 && colon + 1 != text.size())
			text.remove_prefix(colon + 1);
		values.push_back(utf8_flatten(std::string{text}));
	}
	return values;
}

void
Vek::Search::tidy_query(Tree& tree, std::vector<std::string>& notes, const TidyOptions& options)
{
	if (tree.empty())
		return;
	struct Frame {
		Tree* tree;
		size_t next;
	};
	std::vector<Frame> open;
	std::vector<std::string> dropped;
	auto enter = [&](Tree& at) {
		if (is_leaf_group(at))
			tidy_leaf_group(at, options, notes, dropped);
		else if (!at.children.empty())
			open.push_back({&at, 0});
	};
	enter(tree);
	while (!open.empty()) {
		Frame& top = open.back();
		if (top.next != top.tree->children.size()) {
			Tree& child = top.tree->children[top.next++];
			enter(child);
			continue;
		}
		Tree* done = top.tree;
		open.pop_back();
		finish_operator(*done);
	}
	if (!is_dropped(tree))
		return;
	std::string words;
	for (const auto& typed : dropped)
		words += (words.empty() ? "'" : ", '") + typed + "'";
	throw QueryError{"nothing is left to search: no word in " + words +
	                 "; 'vek find \"*\"' finds every message"};
}

std::optional<Xapian::Stem>
Vek::Search::stemmer_for(const IndexReader& reader, const std::string& asked)
{
	std::string held;
	for (const auto& shard : reader.shards()) {
		if (!asked.empty() && asked != NoStems && shard.stem != asked)
			throw QueryError{format(
				"--stem=%s: %s holds the stems of %s; give --stem=%s or none, or "
				"index anew with 'vek index --stem=%s' into a new --db",
				asked.c_str(), shard.name.c_str(), shard.stem.c_str(),
				shard.stem.c_str(), asked.c_str())};
		held = held.empty() || held == shard.stem ? shard.stem : NoStems;
	}
	const std::string language = !asked.empty() ? asked
	                             : held.empty() ? DefaultStemLanguage
	                                            : held;
	if (language == NoStems)
		return std::nullopt;
	return Xapian::Stem{language};
}
