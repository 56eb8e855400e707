#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class BrowserPaneModel;

// Shows a browser pane's web view: on creation it takes the model's web view (made now
// when there is none yet) and sizes it to itself. The web view stays the model's; a newer
// host of the same pane keeps it, and an older one's updates leave it alone.
class BrowserHostView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(BrowserPaneModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int seq READ seq CONSTANT)

public:
    explicit BrowserHostView(QQuickItem* parent = nullptr);

    BrowserPaneModel* model() const { return model_; }
    void setModel(BrowserPaneModel* model);
    int seq() const { return seq_; }

    // Takes a web view into this host, unless it is here already or a newer host holds it.
    void adopt(QQuickItem* web);
    // Sizes the adopted web view to the host.
    void fit();

signals:
    void modelChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void make();
    void update();

    QPointer<BrowserPaneModel> model_;
    QPointer<QQuickItem> web_;
    const int seq_;
    bool made_ = false;
};
