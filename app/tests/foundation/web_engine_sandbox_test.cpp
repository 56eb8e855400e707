/*
 * Feeds WebEngineSandbox::chromiumFlags one row of flags_data at a time and compares the whole
 * flag string it returns. Whether the user is root is an argument, so both cases run whoever
 * starts the test.
 */
#include <QtTest>

#include "foundation/WebEngineSandbox.h"
#include "support/TestRegistry.h"

// The web engine's flags: root gets "--no-sandbox" once, whatever else was asked for; anyone
// else keeps the engine's sandbox and the flags as given.
class WebEngineSandboxTest : public QObject {
    Q_OBJECT

private slots:
    void flags_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("flags");
        QTest::newRow("root, none set") << true << QByteArray() << QByteArray("--no-sandbox");
        // The given flags already end in a space, and the result must not gain a second one before
        // the added flag.
        QTest::newRow("root, others set")
            << true << QByteArray("--disable-gpu ") << QByteArray("--disable-gpu --no-sandbox");
        QTest::newRow("root, already set")
            << true << QByteArray("--no-sandbox --disable-gpu") << QByteArray("--no-sandbox --disable-gpu");
        // Flags are compared whole: a plain text search would find "--no-sandbox" inside the
        // longer flag and wrongly add nothing.
        QTest::newRow("root, a longer flag only")
            << true << QByteArray("--no-sandbox-and-more") << QByteArray("--no-sandbox-and-more --no-sandbox");
        QTest::newRow("user, none set") << false << QByteArray() << QByteArray();
        QTest::newRow("user, others set") << false << QByteArray("--disable-gpu") << QByteArray("--disable-gpu");
    }

    void flags() {
        QFETCH(bool, root);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, flags);
        QCOMPARE(WebEngineSandbox::chromiumFlags(current, root), flags);
    }
};

ORMIVA_TEST_GUILESS_MAIN(WebEngineSandboxTest)
#include "web_engine_sandbox_test.moc"
