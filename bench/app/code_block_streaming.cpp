// Streams code into a code block that already holds 100, 1,000 and 3,000
// lines, in deltas of 20 characters, and prints the cost of one delta for the
// three sizes side by side: the highlighted document is updated and laid out
// (the block's height read back). The goal: the 3,000-line cost no more than
// twice the 100-line one. A rendered frame is timed as well, for reference:
// the text item's scene-graph update walks every line of its document.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kDeltas = 200;
constexpr qsizetype kDeltaSize = 20;

QString codeLine(int n) {
    static const char* const lines[] = {
        "def step_%1(value: int) -> str:",
        "    \"\"\"Formats one value of step %1.\"\"\"",
        "    # keep the sign: -0 is not 0",
        "    result = f'{value:08x}' if value > 0x1F else str(value)",
        "    return result.strip() + \"/\" + str(%1)",
        "",
    };
    return QString::fromLatin1(lines[n % 6]).replace(QStringLiteral("%1"), QString::number(n)) + u'\n';
}

QString code(int lineCount) {
    QString text;
    for (int n = 0; n < lineCount; ++n)
        text += codeLine(n);
    return text;
}

struct Cost {
    double writeUs = 0;
    double frameUs = 0;
    double slowestUs = 0;
};

Cost measure(QQuickView& view, int lines) {
    QQuickItem* block = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("block"));
    const QString start = code(lines);
    const QString grown = start + code(lines + 400).sliced(start.size());
    block->setProperty("code", start);
    view.grabWindow();

    Cost cost;
    QElapsedTimer timer;
    for (int i = 1; i <= kDeltas; ++i) {
        timer.start();
        block->setProperty("code", grown.first(start.size() + i * kDeltaSize));
        block->implicitHeight();
        const qint64 written = timer.nsecsElapsed();
        view.grabWindow();
        const qint64 framed = timer.nsecsElapsed();
        cost.writeUs += written / 1e3;
        cost.frameUs += framed / 1e3;
        cost.slowestUs = std::max(cost.slowestUs, framed / 1e3);
    }
    cost.writeUs /= kDeltas;
    cost.frameUs /= kDeltas;
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(800, 600);
    view.setSource(QUrl(QStringLiteral("data:text/plain,")
                        + QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(
                            "import QtQuick\nimport Ormiva\n"
                            "Flickable { contentHeight: block.height\n"
                            "  CodeBlock { id: block; objectName: \"block\"; width: 760; language: \"py\" } }")))));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.show();

    const std::vector<int> sizes{100, 1000, 3000};
    std::vector<Cost> costs;
    for (const int lines : sizes)
        costs.push_back(measure(view, lines));

    std::printf("code block streaming: %d deltas of %lld characters, Python code\n", kDeltas,
                static_cast<long long>(kDeltaSize));
    std::printf("%-30s", "lines above the delta");
    for (const int lines : sizes)
        std::printf(" %12d", lines);
    std::printf("\n%-30s", "write and lay out, us/delta");
    for (const Cost& c : costs)
        std::printf(" %12.1f", c.writeUs);
    std::printf("\n%-30s", "with a rendered frame, us");
    for (const Cost& c : costs)
        std::printf(" %12.1f", c.frameUs);
    std::printf("\n%-30s", "slowest delta with frame, us");
    for (const Cost& c : costs)
        std::printf(" %12.1f", c.slowestUs);
    const double ratio = costs.back().writeUs / costs.front().writeUs;
    std::printf("\n3,000 / 100 lines, write and lay out: %.2fx (goal: at most 2x)\n", ratio);
    return 0;
}
