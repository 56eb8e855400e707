#include "kelvaran_core.h"
