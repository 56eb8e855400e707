#include <QFont>
#include <QTextLayout>
#include <QtTest>

#include "foundation/PathBreaks.h"
#include "support/TestRegistry.h"

namespace {

// The lines Qt's own line breaker makes of `text` at `width` pixels.
QStringList laidOut(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

}  // namespace

class PathBreaksTest : public QObject {
    Q_OBJECT

private slots:
    // A kept file's name, too wide for a narrow notice, wraps only after its separators, so no
    // part of it is cut in the middle of a word.
    void namesWrapAtSeparators_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("width");
        QTest::newRow("a kept layout") << "layout.unreadable-20261216-181500-123.json" << 90.0;
        QTest::newRow("a path") << "/home/ann/.local/share/Ormiva/layout.unreadable-20261216-181500-123.json" << 120.0;
        QTest::newRow("snake case") << "delegations_unreadable_20261216_181500_123.json" << 100.0;
    }
    void namesWrapAtSeparators() {
        QFETCH(QString, name);
        QFETCH(qreal, width);
        QFont font;
        font.setPixelSize(13);
        const QString broken = withPathBreaks(name);
        QCOMPARE(QString(broken).remove(QChar(0x200B)), name);
        const QStringList lines = laidOut(broken, font, width);
        QVERIFY2(lines.size() > 1, qPrintable(lines.join(QLatin1Char('|'))));
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lines[i].endsWith(QChar(0x200B)), qPrintable(lines.join(QLatin1Char('|'))));
    }
};

ORMIVA_TEST_MAIN(PathBreaksTest)
#include "path_breaks_test.moc"
