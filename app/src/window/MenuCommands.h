#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "foundation/AppSettings.h"

class CoreClient;
class LaneStore;

// The menu bar's commands. Almost every one posts its name on the command bus for the
// state's owner to act on; the terminal font and the appearance are changed here. Main
// thread only.
class MenuCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes its menu commands")
    Q_PROPERTY(QString paneAgainTitle READ paneAgainTitle NOTIFY paneAgainTitleChanged)
    Q_PROPERTY(bool searchChatsEnabled READ searchChatsEnabled NOTIFY searchChatsEnabledChanged)
    Q_PROPERTY(bool feedbackAvailable READ feedbackAvailable CONSTANT)

public:
    static constexpr double smallestTerminalFont = 10;
    static constexpr double largestTerminalFont = 20;

    MenuCommands(CoreClient& client, LaneStore& store, AppSettings& settings, QObject* parent = nullptr);

    // "Last Pane Again", or e.g. "Codex Chat Again" while the last engine pane's engine is installed.
    QString paneAgainTitle() const;
    static QString paneAgainTitle(const std::optional<AppSettings::LastPane>& lastPane);
    // "Search Chats" works in Chat mode only.
    bool searchChatsEnabled() const;
    bool feedbackAvailable() const { return AppSettings::feedbackAddress().has_value(); }

    // One step, clamped only in the step's direction.
    static double increasedFontSize(double size);
    static double decreasedFontSize(double size);

    // Runs the menu entry named `command` (the names are the menu bar's: "openWorkspace",
    // "newLane", "nextLane", "focusLeft", "modeCode", …); an unknown name does nothing.
    Q_INVOKABLE void run(const QString& command);

signals:
    void paneAgainTitleChanged();
    void searchChatsEnabledChanged();

private:
    CoreClient& client_;
    LaneStore& store_;
    AppSettings& settings_;
};
