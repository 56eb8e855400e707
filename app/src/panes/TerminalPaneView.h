#pragma once

#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "panes/TerminalHostView.h"
#include "panes/TerminalViewDelegate.h"

class AppSettings;
class CoreClient;
class TerminalPaneModel;
class Theme;

// A terminal lane's screen inside a card. The terminal view belongs to the pane model; each
// pane view adopts it with its screen and scrollback intact, applies the user's terminal font,
// spacing and colours, tells the model how visible it is and moves the keyboard focus.
class TerminalPaneView : public TerminalHostView {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TerminalPaneModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString laneID MEMBER laneID_ NOTIFY laneIDChanged)
    Q_PROPERTY(QString presentation MEMBER presentation_ NOTIFY presentationChanged)
    Q_PROPERTY(CoreClient* client MEMBER client_ NOTIFY clientChanged)
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("panes/TerminalPaneModel.h")

public:
    // Answers the terminal view while a window shows it.
    class Coordinator : public TerminalViewDelegate {
    public:
        explicit Coordinator(TerminalPaneModel* model) : model(model) {}
        QPointer<TerminalPaneModel> model;
        void sizeChanged(QVTerminalView& view, int columns, int rows) override;
        void setTitle(QVTerminalView& view, const QString& title) override;
        void send(QVTerminalView& view, const QByteArray& bytes) override;
        void bell(QVTerminalView& view) override;
        void clipboardCopy(QVTerminalView& view, const QByteArray& content) override;
    };

    explicit TerminalPaneView(QQuickItem* parent = nullptr);
    ~TerminalPaneView() override;

    TerminalPaneModel* model() const { return model_; }
    void setModel(TerminalPaneModel* model);

    // Gives the keyboard to the terminal view this host shows, unless it or a container of it
    // is hidden.
    Q_INVOKABLE void focusTerminal();

    // The style key of the current settings and appearance: font|size|spacing|dark.
    static QString styleKey(const QString& font, double size, double spacing, bool dark);

signals:
    void modelChanged();
    void laneIDChanged();
    void presentationChanged();
    void clientChanged();

protected:
    void componentComplete() override;

private:
    void make();
    void refreshHosting();
    void dismantle();
    void apply(QVTerminalView& view);
    void applyPresentation(QVTerminalView& view, bool newHost);
    // A host given its client only after it made the view starts the program then.
    void startWithClient();

    QPointer<TerminalPaneModel> model_;
    QString laneID_;
    QString presentation_ = QStringLiteral("visible");
    // The application's one core client, which outlives every pane.
    CoreClient* client_ = nullptr;
    QPointer<AppSettings> settings_;
    QPointer<Theme> theme_;
    std::unique_ptr<Coordinator> coordinator_;
    bool made_ = false;
};
