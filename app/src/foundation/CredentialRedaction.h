#pragma once

#include <QString>

// Replaces credential-like parts of a text shown to the user or kept in a log (tokens,
// keys, passwords, authorization headers, private keys, passwords in addresses) by
// "[redacted]"; everything else stays as it was.
QString redactCredentials(const QString& text);
