#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QVTerminalView;

// The container a terminal view sits in while a card shows it. Hosts come and go with the
// cards; the view moves between them, and a host never takes it from a newer host.
class TerminalHostView : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    // The terminal view this host shows, null before it adopted one.
    Q_PROPERTY(QVTerminalView* terminal READ terminalView NOTIFY terminalChanged)
    Q_MOC_INCLUDE("panes/QVTerminalView.h")
public:
    explicit TerminalHostView(QQuickItem* parent = nullptr);

    // The creation number: every host made later has a larger one.
    const quint64 seq;
    QPointer<QVTerminalView> terminal;

    void adopt(QVTerminalView* view);
    bool holds(const QVTerminalView* view) const;
    QVTerminalView* terminalView() const { return terminal; }

signals:
    void terminalChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void fit();
};
