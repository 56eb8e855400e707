/*
 * Reports spans, events and memory readings as debug messages of one logging category and, when
 * stderrEnabled() holds, as lines on standard error. The header's templates decide whether a line
 * is due; the functions in detail then build it with spanLine, eventLine or memoryLine and pass it
 * to writeLine. Threads share only the fixed switch and an atomic id counter.
 */
#include "foundation/QVTrace.h"

#include <QFile>
#include <atomic>
#include <cmath>
#include <ctime>
#include <unistd.h>

Q_LOGGING_CATEGORY(qvTraceLog, "dev.kelvaran", QtInfoMsg)

namespace QVTrace {
namespace {

void writeLine(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // One write per line keeps lines of different threads whole.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString withDetail(QString line, const QString& detail) {
    if (!detail.isEmpty()) line += QLatin1Char(' ') + detail;
    return line;
}

}  // namespace

bool stderrEnabled() {
    // Initialised once even when several threads arrive together, so the begin and end of a span
    // agree on it.
    static const bool enabled = qEnvironmentVariableIsSet("QV_TRACE");
    return enabled;
}

Span begin(const char* name) {
    // A start of 0 is never subtracted: end() computes a duration only under the same switch.
    const Span span{name, detail::nextId(), stderrEnabled() ? detail::nowNanoseconds() : 0};
    qCDebug(qvTraceLog, "begin %s id=%llu", name, static_cast<unsigned long long>(span.id));
    return span;
}

QString spanLine(const char* name, double milliseconds, const QString& detail) {
    // Both values go into one arg() call, so a "%2" inside the name is not replaced.
    return withDetail(
        QStringLiteral("[qv-trace] %1 %2 ms").arg(QLatin1String(name), QString::number(milliseconds, 'f', 2)), detail);
}

QString eventLine(const char* name, const QString& detail) {
    return withDetail(QStringLiteral("[qv-trace] ") + QLatin1String(name), detail);
}

QString memoryLine(qint64 mebibytes, const QString& detail) {
    return withDetail(QStringLiteral("[qv-trace] memory %1 MB").arg(mebibytes), detail);
}

qint64 memoryFootprintMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("VmRSS:")) continue;
        bool ok = false;
        // For "VmRSS: 204800 kB", cutting the six-character label and trimming leaves "204800 kB";
        // its first word gives 204800, which is 200 MiB.
        const qint64 kibibytes = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? static_cast<qint64>(std::llround(kibibytes / 1024.0)) : 0;
    }
    return 0;
}

namespace detail {

quint64 nextId() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

quint64 nowNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<quint64>(now.tv_sec) * 1'000'000'000ULL + static_cast<quint64>(now.tv_nsec);
}

void endSignpost(const Span& span) {
    qCDebug(qvTraceLog, "end %s id=%llu", span.name, static_cast<unsigned long long>(span.id));
}

void endSpan(const Span& span, quint64 now, const QString& detail) {
    // The clock is monotonic, so the unsigned difference does not wrap; 1,500,000 ns give 1.5 ms.
    const double milliseconds = static_cast<double>(now - span.start) / 1'000'000.0;
    writeLine(spanLine(span.name, milliseconds, detail));
}

void eventSignpost(const char* name, quint64 id) {
    qCDebug(qvTraceLog, "event %s id=%llu", name, static_cast<unsigned long long>(id));
}

void writeEvent(const char* name, const QString& detail) { writeLine(eventLine(name, detail)); }

void writeMemory(const QString& detail) { writeLine(memoryLine(memoryFootprintMiB(), detail)); }

}  // namespace detail
}  // namespace QVTrace
