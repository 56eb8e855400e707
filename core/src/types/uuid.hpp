// Fresh random identifiers.
#pragma once

#include <string>

namespace kelvaran {

// A UUID version 4 in its usual text form: 36 characters, lower-case hexadecimal.
std::string new_uuid_v4();

}  // namespace kelvaran
