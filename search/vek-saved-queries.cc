// The tree is walked on an explicit stack, and each expansion knows the
// chain of saved searches it lies within (a list of frames, each naming
// its parent), so that a search that comes back to itself is found however
// it gets there, and no depth of searches within searches recurses.
#include "vek-saved-queries.hh"

#include <utility>

#include "vek-config.hh"
#include "vek-search-proc.hh"

using namespace Vek;
using namespace Vek::Search;

namespace {

struct Frame {
	std::string name;
	size_t parent; // NoFrame for the typed query
};
constexpr size_t NoFrame = SIZE_MAX;

// "a -> b -> a": the chain from the outermost search to name.
std::string
chain_of(const std::vector<Frame>& frames, size_t frame, const std::string& name)
{
	std::vector<std::string> names{name};
	for (; frame != NoFrame; frame = frames[frame].parent)
		names.push_back(frames[frame].name);
	std::string text;
	for (auto it = names.rbegin(); it != names.rend(); ++it)
		text += (text.empty() ? "" : " -> ") + *it;
	return text;
}

bool
within(const std::vector<Frame>& frames, size_t frame, const std::string& name)
{
	for (; frame != NoFrame; frame = frames[frame].parent)
		if (frames[frame].name == name)
			return true;
	return false;
}

} // namespace

SavedQueryUse
Vek::Search::expand_saved_queries(Tree& tree, const SavedQueryLookup& lookup, ProcPtr proc)
{
	SavedQueryUse use;
	std::vector<Frame> frames;
	// Each pending subtree with the frame it lies in. A subtree replaced in
	// place is a leaf, so no other pending pointer lies below it.
	std::vector<std::pair<Tree*, size_t>> pending{{&tree, NoFrame}};
	while (!pending.empty()) {
		auto [at, frame] = pending.back();
		pending.pop_back();
		const Node& node = at->node;
		if (node.type != Node::Type::Value || !node.data ||
		    node.data->id != FieldIdSavedQuery) {
			for (auto& child : at->children)
				pending.emplace_back(&child, frame);
			continue;
		}
		const auto& leaf = static_cast<const Value&>(*node.data);
		const std::string name = leaf.value;
		if (within(frames, frame, name))
			throw SavedQueryError{"the saved search query:" + name +
			                      " uses itself: " + chain_of(frames, frame, name)};
		if (frames.size() == MaxSavedQueryExpansions)
			throw SavedQueryError{"more than " +
			                      std::to_string(MaxSavedQueryExpansions) +
			                      " saved searches in one query"};
		const auto text = lookup(name);
		if (!text)
			throw SavedQueryError{"no saved search query:" + name +
			                      "; 'vek config set query." + name +
			                      " QUERY' saves one"};
		WarningVec warnings;
		Tree saved = parse(*text, warnings, proc);
		if (saved.empty())
			throw SavedQueryError{"the saved search query:" + name + " is empty"};
		for (const auto& warning : warnings)
			use.notes.push_back("query:" + name + ": " + warning.msg);
		use.texts.push_back(*text);
		if (split_field_name(leaf.field).sign == '-') {
			Tree negated{Node{Node::Type::OpNot}};
			negated.add_child(std::move(saved));
			saved = std::move(negated);
		}
		*at = std::move(saved);
		frames.push_back({name, frame});
		pending.emplace_back(at, frames.size() - 1);
	}
	return use;
}

SavedQueryUse
Vek::Search::expand_saved_queries(Tree& tree, const Config& config, ProcPtr proc)
{
	return expand_saved_queries(
		tree, [&](const std::string& name) { return config.saved_query(name); }, proc);
}
