#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// A text a row may lack, as QML reads it: the text, or undefined.
inline QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }
