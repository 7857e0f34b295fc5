// Start-up of the console program: its arguments to the batch, its exit code back.
#include <string>
#include <vector>

#include "batch/program.h"

int wmain(int argc, wchar_t** argv) {
    return vt::batch::Main(std::vector<std::wstring>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
