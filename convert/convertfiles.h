// The conversion run over the files that the last scan listed.
#pragma once

#include <string>

namespace vt {

class Form1;

// Converts every file listed in `form` to the format of its TargetExt, through the CAD
// application's automation, and reports in the window how many were written; when any file
// failed, a message box says which and why.
void ConvertFiles(Form1& form);

// The output path for `source`: its last three characters replaced by `targetExt`.
std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt);

}  // namespace vt
