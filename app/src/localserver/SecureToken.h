#pragma once

#include <QByteArray>
#include <optional>

// 32 bytes of the system's secure random source as 64 lower-case hexadecimal digits; none when
// the source fails.
std::optional<QByteArray> secureToken();
