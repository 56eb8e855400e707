// A program that crashes with crash reporting on, for the tests of the crash-report client.
//   crash_report_child segv|abort <endpoint> <any further arguments>
//       opts in, starts reporting to the endpoint, notes an engine start, then dies by the signal
//   crash_report_child second-fault <endpoint> <any further arguments>
//       the same, but its record goes into a pipe nobody reads, so the abort's handler stays
//       blocked writing it; once the record has begun, another thread faults
//   crash_report_child unconfigured
//       starts reporting twice in a build without an endpoint, then exits normally

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/CrashReportBackend.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/UserDefaults.h"

namespace {

int* volatile nowhere = nullptr;

// Kept out of line, so the crash has a frame of this program.
[[gnu::noinline]] void crash(const char* how) {
    if (std::strcmp(how, "segv") == 0) *nowhere = 1;
    std::abort();
}

// This run's record descriptor, found by the file it names; -1 when there is none.
int recordDescriptor() {
    const QString cache = static_cast<CrashReportBackend&>(Diagnostics::backend()).cache();
    for (const QFileInfo& entry :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QFileInfo target(entry.symLinkTarget());
        if (target.absolutePath() == QFileInfo(cache).canonicalFilePath() &&
            target.fileName().startsWith(QLatin1String("crash-")) &&
            target.fileName().endsWith(QLatin1String(".record")))
            return entry.fileName().toInt();
    }
    return -1;
}

// The record's descriptor now writes into a one-page pipe that is never read: the handler of the
// first fault blocks once it has written a page (the copy of the module map alone is longer).
// As soon as its first bytes arrive, a second thread faults while the record is being written.
int faultTwice() {
    const int record = recordDescriptor();
    int ends[2];
    if (record < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return 5;
    if (::fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0 || ::dup2(ends[1], record) < 0) return 6;
    std::thread second([reader = ends[0]] {
        pollfd begun{reader, POLLIN, 0};
        while (::poll(&begun, 1, -1) != 1) continue;
        crash("segv");
    });
    second.detach();
    crash("abort");
    return 4;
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
    if (std::strcmp(argv[1], "second-fault") == 0) return faultTwice();
    crash(argv[1]);
    return 4;
}
