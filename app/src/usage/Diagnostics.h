#pragma once

// Crash reporting, as far as the core client reports through it.

class DiagnosticsBackend {
public:
    enum class Context { coreOperation };

    virtual ~DiagnosticsBackend() = default;
    // Sends one error event tagged with the context; carries no message text.
    virtual void report(Context context) = 0;
};

namespace Diagnostics {

// True while crash reporting has been started.
bool running();
// The backend in use.
DiagnosticsBackend& backend();

}  // namespace Diagnostics
