/*
 * Passes a terminal view's size, title and bytes on to the model and beeps for its bell; once the
 * model is destroyed, each call does nothing.
 */
#include "panes/APITerminalDelegate.h"

#include <QApplication>

#include "panes/TerminalPaneModel.h"

void APITerminalDelegate::sizeChanged(QVTerminalView&, int columns, int rows) {
    if (model) model->resize(columns, rows);
}

void APITerminalDelegate::setTitle(QVTerminalView&, const QString& title) {
    if (model) model->terminalTitleChanged(title);
}

void APITerminalDelegate::send(QVTerminalView&, const QByteArray& bytes) {
    if (model) model->send(bytes);
}

void APITerminalDelegate::bell(QVTerminalView&) {
    if (model) QApplication::beep();
}
