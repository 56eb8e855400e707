#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"

// The first-run onboarding behind OnboardingView.qml: three pages (a project folder, the
// engines and the default engine, a first chat), the recent folders offered on the first,
// the automatic choice of the default engine and the first chat itself. Each showing makes
// a fresh one, starting on the folder page. Main thread only.
class Onboarding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY inputsChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    // "folder", "engines" or "chat".
    Q_PROPERTY(QString stepName READ stepName NOTIFY stepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY stepChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QVariantList recentFolders READ recentFolderRows NOTIFY recentFoldersChanged)
    Q_PROPERTY(bool enginesDetected READ enginesDetected NOTIFY changed)
    Q_PROPERTY(QVariantList engineChips READ engineChips NOTIFY changed)
    Q_PROPERTY(bool chatPossible READ chatPossible NOTIFY changed)
    Q_PROPERTY(QString defaultEngineName READ defaultEngineName NOTIFY changed)
    Q_PROPERTY(QString defaultEngineSymbol READ defaultEngineSymbol NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY promptChanged)

public:
    enum Step { folder = 1, engines = 2, chat = 3 };
    Q_ENUM(Step)

    static constexpr int recentLimit = 6;

    explicit Onboarding(QObject* parent = nullptr);

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);

    int step() const { return step_; }
    int stepCount() const { return chat; }
    QString stepName() const;
    static QString stepTitle(int step);
    // "Step 1 of 3: Choose a folder".
    QString progressLabel() const;
    bool opening() const { return opening_; }
    const std::optional<WorkspaceInfo>& workspace() const { return workspace_; }
    QString workspaceName() const { return workspace_ ? workspace_->name : QString(); }
    bool enginePicked() const { return enginePicked_; }
    QString prompt() const { return prompt_; }
    void setPrompt(const QString& prompt);
    bool canSend() const { return !prompt_.trimmed().isEmpty(); }

    // Open workspaces, then the remembered folders, then those layout.json lists: each once,
    // only existing folders, at most six. Worked out when the page comes and when folders
    // change, never while drawing.
    const QStringList& recentFolders() const { return recentFolders_; }
    // The installed engines that can chat, in the fixed engine order.
    QList<Engine> chatEngines() const;
    bool enginesDetected() const { return client_ && !client_->engines().isEmpty(); }
    // A folder is chosen and the default engine can chat.
    bool chatPossible() const;
    QString defaultEngineName() const;
    QString defaultEngineSymbol() const;

    // "Open a folder…": asks the view for its folder panel, unless a folder is opening.
    Q_INVOKABLE void pickFolder();
    // A folder already open is taken at once; any other is opened by the core first.
    Q_INVOKABLE void open(const QString& path);
    // The folder the panel handed back, as an address.
    Q_INVOKABLE void openFolder(const QUrl& folder);
    // Where the folder panel first opens: the home folder.
    Q_INVOKABLE QUrl panelFolder() const;
    // Remembers, selects and expands the workspace, then shows the engines page.
    void select(const WorkspaceInfo& workspace);
    Q_INVOKABLE void back();
    Q_INVOKABLE void continueToChat();
    // A chip on the engines page: the default engine from now on, by the user's choice.
    Q_INVOKABLE void pickEngine(const QString& binaryName);
    // Closes the settings and usage pages, marks the onboarding done and ends it.
    Q_INVOKABLE void finish();
    // The first signed-in engine that can chat, else the first that can chat, becomes the
    // default engine, until the user picks one.
    Q_INVOKABLE void preselectDefaultEngine();
    // The typed prompt as the first message of a new chat with the default engine; the
    // page and the prompt stay when the chat cannot be made.
    Q_INVOKABLE void startChat();

signals:
    void inputsChanged();
    void stepChanged();
    void changed();
    void recentFoldersChanged();
    void promptChanged();
    // The view shows its folder panel; a chosen folder comes back through open().
    void folderPanelRequested();
    // The onboarding is over; the window shows its normal content.
    void finished();

private:
    void attach();
    void updateRecentFolders();
    void setStep(int step);
    void setOpening(bool opening);
    QVariantList recentFolderRows() const;
    QVariantList engineChips() const;
    Engine defaultEngine() const;

    QPointer<CoreClient> client_;
    QPointer<LaneStore> store_;
    QPointer<AppSettings> settings_;
    QList<QMetaObject::Connection> connections_;
    int step_ = folder;
    std::optional<WorkspaceInfo> workspace_;
    bool opening_ = false;
    bool enginePicked_ = false;
    QString prompt_;
    QStringList recentFolders_;
};
