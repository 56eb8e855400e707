/*
 * Converts plain script objects into menu rows and derives from a row its kind, its height and a
 * text of its state. Lists go through listFromScript, which hands each element to fromScript.
 * Functions found there are wrapped in C++ callables that keep the script value, so they run later
 * through callScript, where a script error ends as a logged warning. The heights and kinds
 * computed here are what DropdownItemModel passes on to the views.
 */
#include "design/DropdownItem.h"

#include <QJSValue>
#include <QStringList>
#include <QtDebug>

// Divider is tested first, so a row with both flags set counts as a divider.
DropdownItem::Kind DropdownItem::kind() const {
    if (divider) return Kind::Divider;
    if (section) return Kind::Section;
    return Kind::Entry;
}

qreal DropdownItem::height() const {
    switch (kind()) {
        case Kind::Divider: return kDropdownDividerHeight;
        case Kind::Section: return kDropdownSectionHeight;
        case Kind::Entry: break;
    }
    // A detail that is present but empty still gets the taller row, as only its absence is tested.
    if (!detail) return kDropdownRowHeight;
    // Counts line breaks, not lines: a detail of three lines holds two breaks and gives 42 + 14 *
    // 2 = 70.
    return kDropdownDetailRowHeight + kDropdownDetailLineHeight * qreal(detail->count(QLatin1Char('\n')));
}

// Joins the fields in a fixed order, so two texts can be compared directly. A row titled "Wrap"
// with only a switch that is on gives "Wrap||||false|false|true|0". Trailing pills count by number
// alone.
QString DropdownItem::fingerprint() const {
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringList{title,
                       detail.value_or(QString()),
                       status.value_or(QString()),
                       shortcut.value_or(QString()),
                       flag(disabled),
                       flag(checked),
                       flag(toggle && toggle->isOn),
                       QString::number(trailing.size())}
        .join(QLatin1Char('|'));
}

namespace {

// A property that is missing, undefined or null becomes nullopt, while an empty string stays a
// present, empty text.
std::optional<QString> optionalText(const QJSValue& object, const QString& name) {
    const QJSValue value = object.property(name);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return value.toString();
}

bool flag(const QJSValue& object, const QString& name) { return object.property(name).toBool(); }

// Runs a script function; a script error is reported, never thrown into the caller.
void callScript(QJSValue function, const QJSValueList& arguments = {}) {
    // Needed for a toggle's setter, which fromScript wraps without testing that it can be called.
    if (!function.isCallable()) return;
    const QJSValue result = function.call(arguments);
    if (result.isError()) qWarning().noquote() << "menu action failed:" << result.toString();
}

std::function<void()> scriptAction(const QJSValue& function) {
    // Returns an empty std::function rather than a wrapper that does nothing, so a holder can test
    // whether the row has an action.
    if (!function.isCallable()) return {};
    return [function] { callScript(function); };
}

}  // namespace

DropdownItem DropdownItem::fromScript(const QJSValue& value) {
    DropdownItem item;
    item.id = value.property(QStringLiteral("id")).toString();
    item.title = value.property(QStringLiteral("title")).toString();
    item.detail = optionalText(value, QStringLiteral("detail"));
    item.symbol = optionalText(value, QStringLiteral("symbol"));
    item.checked = flag(value, QStringLiteral("checked"));
    item.danger = flag(value, QStringLiteral("danger"));
    item.divider = flag(value, QStringLiteral("divider"));
    item.section = flag(value, QStringLiteral("section"));
    item.shortcut = optionalText(value, QStringLiteral("shortcut"));
    item.disabled = flag(value, QStringLiteral("disabled"));
    item.help = optionalText(value, QStringLiteral("help"));
    item.status = optionalText(value, QStringLiteral("status"));
    // A missing or unknown tone falls back to Faint.
    item.statusTone = value.property(QStringLiteral("statusTone")).toString() == QLatin1String("muted")
                          ? StatusTone::Muted
                          : StatusTone::Faint;
    const QJSValue trailing = value.property(QStringLiteral("trailing"));
    const int trailingCount = trailing.isArray() ? trailing.property(QStringLiteral("length")).toInt() : 0;
    for (int i = 0; i < trailingCount; ++i) {
        const QJSValue entry = trailing.property(quint32(i));
        item.trailing.append({entry.property(QStringLiteral("title")).toString(),
                              optionalText(entry, QStringLiteral("symbol")),
                              scriptAction(entry.property(QStringLiteral("action")))});
    }
    const QJSValue toggle = value.property(QStringLiteral("toggle"));
    if (toggle.isObject()) {
        const QJSValue set = toggle.property(QStringLiteral("set"));
        // isOn is a snapshot taken at conversion. Calling set passes the wanted state to the
        // script and leaves this item unchanged.
        item.toggle = Toggle{toggle.property(QStringLiteral("isOn")).toBool(),
                             [set](bool on) { callScript(set, {QJSValue(on)}); }};
    }
    item.palette = optionalText(value, QStringLiteral("palette"));
    const QJSValue mark = value.property(QStringLiteral("mark"));
    if (!mark.isUndefined() && !mark.isNull()) item.mark = mark.toVariant();
    item.action = scriptAction(value.property(QStringLiteral("action")));
    return item;
}

// Anything but an array, undefined included, gives an empty list. Order is kept, so an element's
// position in the script array is its row.
QList<DropdownItem> DropdownItem::listFromScript(const QJSValue& array) {
    QList<DropdownItem> items;
    if (!array.isArray()) return items;
    const int count = array.property(QStringLiteral("length")).toInt();
    items.reserve(count);
    for (int i = 0; i < count; ++i) items.append(fromScript(array.property(quint32(i))));
    return items;
}
