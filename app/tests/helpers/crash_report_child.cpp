// A program that crashes with crash reporting on, for the tests of the crash-report client.
//   crash_report_child segv|abort <endpoint> <any further arguments>
//       opts in, starts reporting to the endpoint, notes an engine start, then dies by the signal
//   crash_report_child unconfigured
//       starts reporting twice in a build without an endpoint, then exits normally

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

#include "foundation/UserDefaults.h"
#include "usage/Diagnostics.h"

namespace {

int* volatile nowhere = nullptr;

// Kept out of line, so the crash has a frame of this program.
[[gnu::noinline]] void crash(const char* how) {
    if (std::strcmp(how, "segv") == 0) *nowhere = 1;
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "unconfigured") == 0) {
        Diagnostics::overrideEndpointEntry(QString());
        Diagnostics::start();
        Diagnostics::start();
        return Diagnostics::running() ? 1 : 0;
    }
    if (argc < 3) return 2;
    auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(Diagnostics::preferenceKey), true);
    Diagnostics::overrideEndpointEntry(QString::fromUtf8(argv[2]));
    Diagnostics::start();
    if (!Diagnostics::running()) return 3;
    Diagnostics::backend().note(Diagnostics::Marker::engineStart);
    crash(argv[1]);
    return 4;
}
