#pragma once
// Putting a run's finished outputs in place: every file is first written
// completely under a temporary name beside its destination (replace_file.hpp);
// a commit then renames a set of them over their destinations, all or none.
#include <string>
#include <vector>

#include "texture/replace_file.hpp"

namespace texshift {

// Where an output lands as rename() sees it: the canonical form of its folder
// (symbolic links, "." and ".." resolved, as far as the folder exists) and
// its own name, joined by '/'. Two outputs with the same key would overwrite
// each other. `path` must not be empty.
std::string DestinationKey(const std::string& path);

// The first output of `outputs` (in order) whose destination another,
// earlier one already has, as the index of the later one; -1 when all differ.
int FindDuplicateOutput(const std::vector<std::string>& outputs);

// Throws std::runtime_error with a one-line reason unless a file can be put
// at `path`: its folder exists, is a folder and takes new files (write and
// search permission), and, when `itself`, `path` is not a folder.
void CheckDestination(const std::string& path, bool itself);

// Renames every file of `files` (written, not yet committed) over its
// destination, in order, with the signals that end the process held back
// until the commit is over. Each destination that exists is first linked
// aside; when a rename fails, or a terminating signal arrives, the files
// already renamed are put back as they were and the linked copies restored,
// so that the destinations hold either every new file or none. Throws
// std::runtime_error naming nothing (the caller names files[failed]) and sets
// `failed` to the index of the file that failed; a held signal takes effect
// after the destinations are restored.
void CommitAll(const std::vector<PendingFile*>& files, std::size_t& failed);

}  // namespace texshift
