#pragma once

#include <QPointer>

#include "panes/TerminalViewDelegate.h"

class TerminalPaneModel;

// Answers the view of a terminal that the local API started and no window shows.
class APITerminalDelegate : public TerminalViewDelegate {
    Q_OBJECT
public:
    explicit APITerminalDelegate(TerminalPaneModel* model) : model(model) {}

    QPointer<TerminalPaneModel> model;

    void sizeChanged(QVTerminalView& view, int columns, int rows) override;
    void setTitle(QVTerminalView& view, const QString& title) override;
    void send(QVTerminalView& view, const QByteArray& bytes) override;
    void bell(QVTerminalView& view) override;
};
