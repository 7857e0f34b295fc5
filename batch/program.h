// The console program: the conversion run over a folder's part files, driven from a command line
// and reported on the console and in a CSV log, for batches that nobody watches.
#pragma once

#include <string>
#include <vector>

namespace vt::batch {

// The whole program: parses `arguments`, converts, reports. Returns the exit code. Once a
// process: a stop from the console holds for the rest of it.
int Main(const std::vector<std::wstring>& arguments);

}  // namespace vt::batch
