// A results folder: a Maildir of symbolic links to the matches of a search,
// for a mail client to open, and the flags that the client sets on those
// links carried back to the original files.
#ifndef VEK_RESULTS_FOLDER_HH__
#define VEK_RESULTS_FOLDER_HH__

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VekFind {

// The file that marks a folder as one that vek made, and may empty again.
inline constexpr const char* ResultsMarker = ".vek-results";

// A folder that is no results folder, or that cannot be written; the
// message names it.
struct FolderError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Whether dir is a directory (not a link to one) that holds the marker, a
// plain file of the user's.
bool is_results_folder(const std::string& dir);

// Makes dir a results folder holding a link to each of paths (absolute
// mail files), each under its own Maildir name in cur/ or new/ as the
// original lies. A missing or empty dir is made one; a results folder
// (with the marker, a plain file of the user's) loses the links it held,
// and only those; any other dir is refused, and so is a dir that is a
// link. Throws FolderError.
void fill_results_folder(const std::string& dir, const std::vector<std::string>& paths);

// What carrying flags back did: the originals renamed (their new paths),
// and the links left alone, each with why.
struct CarriedFlags {
	std::vector<std::string> renamed;
	std::vector<std::string> problems;
};

// For each link in the results folder dir whose name's flags (after ":2,")
// differ from those of the file it points to, renames that file as a
// Maildir program would (into cur/, with the link's flags) and points the
// link at it (or reports that it could not). Only files that indexed()
// accepts are renamed; a link whose file vanished, moved or is not indexed
// is reported, not guessed. Throws
// FolderError when dir is no results folder.
CarriedFlags carry_flags_back(const std::string& dir,
                              const std::function<bool(const std::string&)>& indexed);

// The Maildir flags of a file name: the letters after ":2,", sorted and
// without repeats; "" when it has none.
std::string maildir_flags(const std::string& name);

} // namespace VekFind

#endif /* VEK_RESULTS_FOLDER_HH__ */
