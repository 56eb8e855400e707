#include "foundation/StartFailure.h"

#include <QApplication>
#include <QMessageBox>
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
    box.exec();
}

void stop(const QString& sentence) {
    tell(sentence);
    std::exit(EXIT_FAILURE);
}

}  // namespace StartFailure
