// Identifiers of the resources built into the tool.
#pragma once

#define IDI_VORTALINE 1
#define IDB_HELP_PICTURE 101
