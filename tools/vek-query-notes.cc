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

const char*
logged_message(const GLogField* fields, gsize n_fields)
{
	for (gsize i = 0; i < n_fields; ++i)
		if (strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
			return static_cast<const char*>(fields[i].value);
	return nullptr;
}

} // namespace

static GLogWriterOutput
write_logged(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
             gpointer user_data)
{
	const char* message{logged_message(fields, n_fields)};
	if (collecting && (level & G_LOG_LEVEL_WARNING) && message) {
		collecting->add_logged(message);
		return G_LOG_WRITER_HANDLED;
	}
	return g_log_writer_default(level, fields, n_fields, user_data);
}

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
