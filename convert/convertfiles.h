// The conversion run over the files that the last scan listed.
#pragma once

namespace vt {

class Form1;

// Converts every file listed in `form` to the format of its TargetExt.
void ConvertFiles(Form1& form);

}  // namespace vt
