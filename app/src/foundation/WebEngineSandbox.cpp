/*
 * Adds the no-sandbox switch to the engine's flag variable when the effective user is root,
 * keeping flags already there.
 */
#include "foundation/WebEngineSandbox.h"

#include <QList>
#include <QtGlobal>
#include <unistd.h>

namespace {

constexpr const char* flagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char* noSandbox = "--no-sandbox";

}  // namespace

QByteArray WebEngineSandbox::chromiumFlags(const QByteArray& current, bool root) {
    // Whole space-separated words are compared, so a longer flag that starts the same does not
    // count.
    if (!root || current.split(' ').contains(noSandbox)) return current;
    return current.trimmed().isEmpty() ? QByteArray(noSandbox) : current.trimmed() + ' ' + noSandbox;
}

void WebEngineSandbox::prepare() {
    const QByteArray current = qgetenv(flagsVariable);
    const QByteArray flags = chromiumFlags(current, ::geteuid() == 0);
    if (flags != current) qputenv(flagsVariable, flags);
}
