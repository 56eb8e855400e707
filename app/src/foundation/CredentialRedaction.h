#pragma once

#include <QString>

// Replaces credential-like parts of a text shown to the user or kept in a log (tokens,
// keys, passwords, authorization headers, private keys, passwords in addresses) by
// "[redacted]"; everything else stays as it was.
QString redactCredentials(const QString& text);
// As redactCredentials, but a value named like a secret ("token = …", "password: …") is
// redacted only when it has a secret's shape: one word of at least 8 characters holding
// letters and digits. Code that reads a secret (`token = read_token()`) stays readable.
QString redactSecretShapes(const QString& text);
