// What a `vek index` run means: its options, and the Maildir and database
// they name. One grammar and one set of rules for the launcher, which
// answers an unchanged run alone, and the module, which does the rest; free
// of GLib, for the launcher.
#ifndef VEK_INDEX_REQUEST_HH__
#define VEK_INDEX_REQUEST_HH__

#include <string>

#include "vek-maildir.hh"

namespace VekTool {

struct IndexRequest {
	bool quiet{};
	bool help{};
	bool version{};
	const char* maildir{}; // as given; nullptr for the default
	const char* db{};      // as given; nullptr for the default
	const char* stem{};    // as given; nullptr for the database's
	int jobs{};            // 0 for the default
	int batch{};           // 0 for the default
	bool watch{};          // index again at each change, until stopped
	bool hooks{};          // run the hooks even when nothing changed
	bool rebuild{};        // make the index anew, its tags kept
	bool compact{};        // compact the database after the run
	// The configuration's, taken as they are, after the option and
	// $MAILDIR; nullptr for none. The launcher reads no configuration.
	const char* configured_maildir{};
	const char* configured_db{};
};

// Reads the arguments after the command's name (argv[0]): "-m DIR",
// "--maildir DIR", "--maildir=DIR" and the same of -d/--db, -j/--jobs,
// --batch and --stem; -q/--quiet, -h/--help, --version; short flags grouped ("-qj 4");
// "--" ends the options. "" when they make sense, else the problem, in
// English.
std::string read_index_request(int argc, char* argv[], IndexRequest& request);

// How a path that the user typed is made one: the module expands it as a
// shell would (~, $VAR); the launcher takes only those that need nothing
// of that (plain_path) and leaves the others to the module.
enum class Expanded { Yes, Unusable, Unknown };
using ExpandPath = Expanded (*)(const char* given, std::string& path);

// Whether the shell-like expansion leaves path as it is: letters, digits
// and "/._-+,@" alone, not starting with "-", not too long for it.
bool plain_path(const std::string& path);

// path made absolute from the working directory, its "."s, ".."s and
// repeated and trailing slashes taken out from its text alone, without
// following links; exactly two leading slashes are kept.
std::string absolute_path(const std::string& path);

// The Maildir and database that the request names, canonical and
// absolute; or the problem, naming the input; or unknown, when expand
// could not tell.
struct IndexPlaces {
	std::string maildir;
	std::string db;
	std::string problem;
	bool unknown{};
};

// The Maildir: given, else $MAILDIR (a value that names nothing is a
// problem, not a reason to look elsewhere), else ~/Maildir. The database:
// given, else the default (default_database_dir); never inside the Maildir,
// and the user's own (database_dir_problem). A link to the database is
// taken for what it points to.
IndexPlaces find_index_places(const IndexRequest& request, ExpandPath expand);

// What the launcher learnt of a run that it could not answer alone, for
// the module: the Maildir scanned against the stamps that the database
// held, so that no directory is read twice. Both sides are built from
// this header; the module reads it and frees nothing of it.
struct IndexHandoff {
	std::string maildir;
	std::string db;
	Vek::Search::DirStamps known;
	Vek::Search::MaildirScan scan;
};

} // namespace VekTool

#endif /* VEK_INDEX_REQUEST_HH__ */
