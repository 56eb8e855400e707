#include "foundation/StartFailure.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace StartFailure {

void tell(const QString& sentence) {
    std::fputs((sentence + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Message boxes need the widget application; a plain core or GUI application only prints.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ormiva"), sentence, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startFailure"));
    box.setTextFormat(Qt::PlainText);
    if (QThread::currentThread()->loopLevel() > 0) {
        box.exec();
        return;
    }
    // Before the application's own loop runs, quitting (SIGTERM, a session's end) reaches only
    // that loop: the box is shown in it, so a quit ends the launch as a dismissal does.
    QObject::connect(&box, &QMessageBox::finished, QCoreApplication::instance(), &QCoreApplication::quit);
    box.show();
    QCoreApplication::exec();
}

void stop(const QString& sentence) {
    tell(sentence);
    std::exit(EXIT_FAILURE);
}

}  // namespace StartFailure
