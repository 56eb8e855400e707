// Parses the unified diff of one file of 50,000 changed lines (hunks of context, removed
// and added lines) and builds its display rows, unified and side by side. Prints the time
// in milliseconds against the 100 ms bound.
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

#include "BigDiff.h"
#include "changes/ParsedDiff.h"

namespace {

constexpr int kLines = 50'000;
constexpr double kBoundMs = 100;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString text = bigDiff(kLines);
    ParsedDiff::digitWidth();  // the font database opens once per process, not per parse

    QElapsedTimer timer;
    timer.start();
    const ParsedDiff diff(DiffCacheKey::of(QStringLiteral("src/big.cpp"), text), text);
    const double parseMs = timer.nsecsElapsed() / 1e6;
    const qsizetype unified = diff.rows(false, false).size();
    const double unifiedMs = timer.nsecsElapsed() / 1e6;
    const qsizetype split = diff.rows(true, false).size();
    const double splitMs = timer.nsecsElapsed() / 1e6;

    std::printf("diff parse: %d changed lines, %lld hunks\n", kLines, qlonglong(diff.hunks().size()));
    std::printf("%-34s %10.1f ms\n", "parse", parseMs);
    std::printf("%-34s %10.1f ms  (%lld rows)\n", "parse and unified rows", unifiedMs, qlonglong(unified));
    std::printf("%-34s %10.1f ms  (%lld rows)\n", "parse, unified and split rows", splitMs, qlonglong(split));
    const bool within = unifiedMs <= kBoundMs;
    std::printf("bound %.0f ms for parse and rows: %s\n", kBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
