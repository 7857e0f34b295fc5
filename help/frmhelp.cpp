#include "help/frmhelp.h"
