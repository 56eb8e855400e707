#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QVTerminalView;

// What a terminal view tells its owner. Every callback has a default: nothing, except a link,
// which opens when the link policy allows it, and a clipboard read, which is never answered.
class TerminalViewDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void sizeChanged(QVTerminalView& view, int columns, int rows);
    virtual void setTitle(QVTerminalView& view, const QString& title);
    virtual void hostCurrentDirectoryUpdate(QVTerminalView& view, const QString& directory);
    virtual void send(QVTerminalView& view, const QByteArray& bytes);
    virtual void scrolled(QVTerminalView& view, double position);
    virtual void requestOpenLink(QVTerminalView& view, const QString& link);
    virtual void bell(QVTerminalView& view);
    virtual void clipboardCopy(QVTerminalView& view, const QByteArray& content);
    virtual void proprietaryContent(QVTerminalView& view, const QByteArray& content);
    virtual void rangeChanged(QVTerminalView& view, int startRow, int endRow);
};
