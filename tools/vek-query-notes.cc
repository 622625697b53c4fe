// GLib takes one log writer for the process: it hands warnings to the one
// collector that is collecting, and everything else to GLib's own writer.
#include "vek-query-notes.hh"

#include <algorithm>
#include <cstring>
#include <utility>

#include <glib.h>

using namespace VekQuery;

namespace {

NoteCollector* collecting{nullptr};

// The MESSAGE field of a log record, which GLib always sets.
std::string
logged_message(const GLogField* fields, gsize n_fields)
{
	for (gsize i = 0; i < n_fields; ++i) {
		if (strcmp(fields[i].key, "MESSAGE") != 0)
			continue;
		const auto* text = static_cast<const char*>(fields[i].value);
		return fields[i].length < 0 ? std::string{text}
		                            : std::string{text, static_cast<size_t>(fields[i].length)};
	}
	return {};
}

GLogWriterOutput
write_logged(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
             gpointer user_data)
{
	if (!collecting || !(level & G_LOG_LEVEL_WARNING))
		return g_log_writer_default(level, fields, n_fields, user_data);
	collecting->add_logged(logged_message(fields, n_fields));
	return G_LOG_WRITER_HANDLED;
}

} // namespace

void
NoteCollector::catch_logged_warnings()
{
	g_log_set_writer_func(write_logged, nullptr, nullptr);
}

void
NoteCollector::start()
{
	notes_.clear();
	logged_.clear();
	collecting = this;
}

void
NoteCollector::add(const std::string& note)
{
	add_unique(notes_, note);
}

void
NoteCollector::add_logged(const std::string& message)
{
	add_unique(logged_, message);
}

Vek::StringVec
NoteCollector::take_notes()
{
	collecting = nullptr;
	return std::move(notes_.empty() ? logged_ : notes_);
}

void
NoteCollector::add_unique(Vek::StringVec& notes, const std::string& note)
{
	if (std::find(notes.begin(), notes.end(), note) == notes.end())
		notes.push_back(note);
}
