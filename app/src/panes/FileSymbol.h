#pragma once

#include <QString>

// The symbol drawn for an entry of a file list, by its path: a folder (links followed),
// else by the extension of its name in any letter case. Every list of files uses it.
QString fileSymbol(const QString& path);
