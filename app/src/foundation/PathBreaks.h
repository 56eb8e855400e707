#pragma once

#include <QString>

// The path or file name with a zero-width space after each separator ("/", "-", "_", "."), so
// that a wrapping text breaks a long name there rather than inside a word.
QString withPathBreaks(const QString& path);
