#pragma once

#include <QByteArray>

// The browser panes' web engine runs its pages in a sandbox, which it refuses to set up for
// root: run as root (as the set-up commands do on a fresh machine), the engine would abort the
// whole application on the first browser pane. Only then is it started without the sandbox.
namespace WebEngineSandbox {

// The engine's command-line flags from `current` (the "QTWEBENGINE_CHROMIUM_FLAGS" value):
// with "--no-sandbox" added for root, unchanged otherwise.
QByteArray chromiumFlags(const QByteArray& current, bool root);

// Sets the flags for this process; before the web engine is initialised.
void prepare();

}  // namespace WebEngineSandbox
