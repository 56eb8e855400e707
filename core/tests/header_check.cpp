#include "kelvaran_core.h"
#include "kelvaran_core_checksums.hpp"
