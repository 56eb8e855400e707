#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QJSValue;

// One row of an in-window menu: an entry, a section caption or a divider.
struct DropdownItem {
    enum class StatusTone { Faint, Muted };
    enum class Kind { Divider, Section, Entry };

    struct Toggle {
        bool isOn = false;
        std::function<void(bool)> set;
    };
    struct Trailing {
        QString title;
        std::optional<QString> symbol;
        std::function<void()> action;
    };

    QString id;
    QString title;
    std::optional<QString> detail;
    std::optional<QString> symbol;
    bool checked = false;
    bool danger = false;
    bool divider = false;
    bool section = false;
    std::optional<QString> shortcut;
    bool disabled = false;
    std::optional<QString> help;
    std::optional<QString> status;
    StatusTone statusTone = StatusTone::Faint;
    QList<Trailing> trailing;
    std::optional<Toggle> toggle;
    std::optional<QString> palette;
    // The view shown in a mark grid instead of the title (a QML Component).
    QVariant mark;
    std::function<void()> action;

    Kind kind() const;
    // Highlightable and activatable.
    bool enabled() const { return !divider && !section && !disabled; }
    // Fixed heights that the menu's size is computed from; the list draws rows this high.
    qreal height() const;
    // The visible state in one text, so an opener can tell when its open menu needs new items.
    QString fingerprint() const;

    // From a plain script object with the same field names; functions become the actions.
    static DropdownItem fromScript(const QJSValue& value);
    static QList<DropdownItem> listFromScript(const QJSValue& array);
};

inline constexpr qreal kDropdownDividerHeight = 8;
inline constexpr qreal kDropdownSectionHeight = 22;
inline constexpr qreal kDropdownRowHeight = 30;
inline constexpr qreal kDropdownDetailRowHeight = 42;
// Each further line of a detail that holds line breaks.
inline constexpr qreal kDropdownDetailLineHeight = 14;
