// The part files of a batch: the folder's, walked with its subfolders when asked, or those that a
// list file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"
#include "discovery/folderscan.h"

namespace vt::batch {

// A part file of the batch: its full path, and the path that the progress shows, relative to the
// folder when inside it.
using Part = vt::Part;

// The parts that `options` name, in order: the folder's scan (with its subfolders when asked, and
// without the --out folder), the list file's lines or the --retry log's parts; of those, with
// --shard, the shard's. Throws UsageError for a folder, a list, a log or a line that cannot be
// used, and NothingToDo for a --retry log that records no part to retry.
std::vector<Part> GatherParts(const Options& options);

// The --out folder, whole and ending with a backslash, made with the folders above it when it is
// not there. Throws UsageError when it names a file or cannot be made.
std::wstring OutputFolder(const std::wstring& given);

// The key of a part for --shard: the path that the progress shows (relative to FOLDER, or whole
// for a part outside it), in lower case as the invariant locale has it.
std::wstring ShardKey(const Part& part);
// 32-bit FNV-1a over the UTF-16 units of `key`, each as two bytes, low byte first.
std::uint32_t ShardHash(std::wstring_view key);
// The shard (0-based) of `part` among `shards`: the hash of its key modulo `shards`.
std::int32_t ShardOf(const Part& part, std::int32_t shards);

}  // namespace vt::batch
