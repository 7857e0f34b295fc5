#include "convert/convertfiles.h"

#include "app/form1.h"

namespace vt {

void ConvertFiles(Form1& form) { (void)form; }

}  // namespace vt
