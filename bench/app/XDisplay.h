#pragma once

#include <QProcess>
#include <QtGlobal>
#include <cstdio>

// The benchmarks that draw on a real X server use the DISPLAY they were given, or else start an
// Xvfb of their own in `xvfb` (which ends it when it is destroyed). False when Xvfb did not start.
inline bool ensureXDisplay(QProcess& xvfb) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) return true;
    // Xvfb picks a free display and writes its number once it accepts clients.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(30000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
    qputenv("DISPLAY", ":" + xvfb.readAllStandardOutput().trimmed());
    return true;
}
