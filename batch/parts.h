// The part files of a batch: the folder's, walked with its subfolders when asked, or those that a
// list file names.
#pragma once

#include <string>
#include <vector>

#include "batch/options.h"
#include "discovery/folderscan.h"

namespace vt::batch {

// A part file of the batch: its full path, and the path that the progress shows, relative to the
// folder when inside it.
using Part = vt::Part;

// The parts that `options` name, in order: the folder's scan (with its subfolders when asked),
// or the list file's lines. Throws UsageError for a folder, a list or a line that cannot be used.
std::vector<Part> GatherParts(const Options& options);

}  // namespace vt::batch
