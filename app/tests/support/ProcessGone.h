#pragma once

#include <QFile>
#include <QString>

#include <csignal>
#include <sys/types.h>

// A process has ended once it no longer exists or is a zombie waiting for its parent.
inline bool processGone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}
