#pragma once

#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(qvTraceLog)

// The application's one tracing facility. Signposts go to the logging category
// "dev.kelvaran" (debug level, off unless enabled by logging rules); with the
// environment variable "QV_TRACE" present at first use, every span end, event and
// memory reading also writes one "[qv-trace] " line to standard error. Details are
// callables evaluated only when those lines are on, so callers may pass costly texts.
// Any thread may call it.
namespace QVTrace {

struct Span {
    const char* name;
    quint64 id;
    quint64 start;  // monotonic nanoseconds, taken only when tracing to standard error
};

// True when "QV_TRACE" was present at first use; fixed for the run.
bool stderrEnabled();

Span begin(const char* name);

namespace detail {
void endSpan(const Span& span, quint64 now, const QString& detail);
void endSignpost(const Span& span);
void eventSignpost(const char* name, quint64 id);
void writeEvent(const char* name, const QString& detail);
void writeMemory(const QString& detail);
quint64 nextId();
quint64 nowNanoseconds();
}  // namespace detail

inline void end(const Span& span) {
    detail::endSignpost(span);
    if (stderrEnabled()) detail::endSpan(span, detail::nowNanoseconds(), {});
}

template <typename Detail>
void end(const Span& span, Detail&& makeDetail) {
    detail::endSignpost(span);
    if (!stderrEnabled()) return;
    const quint64 now = detail::nowNanoseconds();
    detail::endSpan(span, now, std::forward<Detail>(makeDetail)());
}

inline void event(const char* name) {
    detail::eventSignpost(name, detail::nextId());
    if (stderrEnabled()) detail::writeEvent(name, {});
}

template <typename Detail>
void event(const char* name, Detail&& makeDetail) {
    detail::eventSignpost(name, detail::nextId());
    if (stderrEnabled()) detail::writeEvent(name, std::forward<Detail>(makeDetail)());
}

template <typename Detail>
void memoryMark(Detail&& makeDetail) {
    detail::eventSignpost("memory", detail::nextId());
    if (stderrEnabled()) detail::writeMemory(std::forward<Detail>(makeDetail)());
}

// Runs the body inside a span; the span ends (and its line is written) also when
// the body throws, and the exception reaches the caller unchanged.
template <typename Detail, typename Body>
auto measure(const char* name, Detail&& makeDetail, Body&& body) -> decltype(body()) {
    struct Closer {
        Span span;
        Detail& makeDetail;
        ~Closer() { end(span, makeDetail); }
    } closer{begin(name), makeDetail};
    return std::forward<Body>(body)();
}

template <typename Body>
auto measure(const char* name, Body&& body) -> decltype(body()) {
    return measure(name, [] { return QString(); }, std::forward<Body>(body));
}

// The resident set of this process in whole mebibytes, rounded half away from
// zero; 0 when /proc/self/status cannot be read.
qint64 memoryFootprintMiB();

// The line texts, without the line feed.
QString spanLine(const char* name, double milliseconds, const QString& detail);
QString eventLine(const char* name, const QString& detail);
QString memoryLine(qint64 mebibytes, const QString& detail);

}  // namespace QVTrace
