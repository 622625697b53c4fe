// A reversed range is read twice, so the same note can come twice.
#include "vek-cli-notes.hh"

#include <algorithm>
#include <utility>

using namespace VekCli;

void
NoteCollector::start()
{
	notes_.clear();
}

void
NoteCollector::add(const std::string& note)
{
	if (std::find(notes_.begin(), notes_.end(), note) == notes_.end())
		notes_.push_back(note);
}

Vek::StringVec
NoteCollector::take_notes()
{
	auto notes{std::move(notes_)};
	notes_.clear();
	return notes;
}
