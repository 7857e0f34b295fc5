// Identifiers of the resources built into the tool, shared by the resource script and the code
// that loads them.
#pragma once

#define IDI_VORTALINE 1
#define IDB_HELP_PICTURE 101
