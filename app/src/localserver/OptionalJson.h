#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A text a reply may lack: the text, or null.
inline nlohmann::json optionalText(const std::optional<QString>& text) {
    return text ? nlohmann::json(text->toStdString()) : nlohmann::json(nullptr);
}
