// The application started as main starts it (the arguments, such as "--data-dir", are its own),
// with what a user does at the screen played in by this program.
//   window_start quit-after-chat-mode <arguments>
//       once the session is back, presses Ctrl+3 (Chat mode, whose saving waits a moment) and at
//       once Ctrl+Q; the program ends when the application does
//   window_start dismiss-message-boxes <arguments>
//       each message box the start shows is written to standard output, "box: " and its text on
//       one line, and drawn into "start-failure.png" in ORMIVA_TEST_OUTPUT_DIR; then it is
//       dismissed with its button, as a user would

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "lanes/LaneStore.h"
#include "window/KelvaranApp.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

// Answers each message box as it shows.
class BoxWatch : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(receiver);
        if (event->type() != QEvent::Show || !box) return false;
        std::printf("box: %s\n", box->text().toUtf8().constData());
        std::fflush(stdout);
        // Drawn once it is laid out and shown.
        QTimer::singleShot(0, box, [box] {
            const QString output = qEnvironmentVariable("ORMIVA_TEST_OUTPUT_DIR");
            if (!output.isEmpty() && QDir().mkpath(output))
                box->grab().save(QDir(output).filePath(QStringLiteral("start-failure.png")));
            if (QAbstractButton* button = box->button(QMessageBox::Ok)) button->click();
        });
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    const bool quitting = argc > 1 && std::strcmp(argv[1], "quit-after-chat-mode") == 0;
    QApplication application(argc, argv);
    BoxWatch watch;
    application.installEventFilter(&watch);
    KelvaranApp entry;
    if (!entry.start()) return entry.handedOver() ? 0 : 1;
    if (quitting) {
        // Checked on the main loop's turns: the keys go in once the session is back.
        auto* ready = new QTimer(&application);
        QObject::connect(ready, &QTimer::timeout, &application, [&entry, ready] {
            QQuickWindow* window = entry.mainWindow();
            if (!entry.startedUp() || entry.laneStore()->restoring() || !window || !window->isExposed()) return;
            ready->stop();
            window->requestActivate();
            QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+3")));
            QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+Q")));
        });
        ready->start(20);
    }
    return QApplication::exec();
}
