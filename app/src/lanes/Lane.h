#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <variant>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"

class BrowserPaneModel;
class FilesPaneModel;
class TerminalPaneModel;
class ThreadState;

// One pane of work in one workspace: a chat, a terminal, a files pane or a browser pane.
// The lane store owns every lane; views and stores share the one object. Every change of
// a shown field is announced with `changed()` (and the chat's own signals below). The
// chat's composer reads it through the virtual members, which its tests fill in.
class Lane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lanes are made by the lane store")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString kindName READ kindName NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
    Q_PROPERTY(bool archived READ archived NOTIFY changed)
    Q_PROPERTY(bool unread READ unread NOTIFY changed)

public:
    enum class Kind { thread, terminal, files, browser };
    // The lane's model, which the lane owns; a restart replaces it whole.
    using Model = std::variant<std::shared_ptr<ThreadState>, std::shared_ptr<TerminalPaneModel>,
                               std::shared_ptr<FilesPaneModel>, std::shared_ptr<BrowserPaneModel>>;

    Lane(QString id, WorkspaceInfo workspace, Model model, Engine engine, QString cwd, std::optional<QString> branch,
         std::optional<QString> worktreePath, QString title, QObject* parent = nullptr);
    ~Lane() override;

    // The stored name of a kind ("thread", "terminal", "files", "browser").
    static QString kindName(Kind kind);
    // A chat's title taken from a prompt: its first 60 characters, line breaks as spaces.
    static QString promptTitle(const QString& prompt);
    // Any title is one line of at most 256 characters: a title from a file or a long prompt
    // never holds the window while it is laid out.
    static QString boundedTitle(const QString& title);

    virtual QString id() const { return id_; }
    virtual WorkspaceInfo workspace() const { return workspace_; }

    Kind kind() const { return Kind(model_.index()); }
    QString kindName() const { return kindName(kind()); }
    const Model& kindModel() const { return model_; }
    void setKindModel(Model model);
    // The chat's state; null for a pane.
    std::shared_ptr<ThreadState> thread() const;
    std::shared_ptr<TerminalPaneModel> terminal() const;
    std::shared_ptr<BrowserPaneModel> browser() const;

    virtual Engine engine() const { return engine_; }
    void setEngine(const Engine& engine);
    // The folder the lane works in: the workspace folder or the lane's worktree.
    virtual QString cwd() const { return cwd_; }
    void setCwd(const QString& cwd);
    std::optional<QString> branch() const { return branch_; }
    void setBranch(const std::optional<QString>& branch);
    virtual std::optional<QString> worktreePath() const { return worktreePath_; }
    void setWorktreePath(const std::optional<QString>& path);
    bool worktreeMerged() const { return worktreeMerged_; }
    void setWorktreeMerged(bool merged);
    // The chat is to move into its own worktree with its first message.
    virtual bool wantsWorktree() const { return wantsWorktree_; }
    virtual void setWantsWorktree(bool wants);
    // The user's names of a terminal card's segment tabs, by "terminal" and "reader".
    QMap<QString, QString> paneTabLabels() const { return paneTabLabels_; }
    void setPaneTabLabels(const QMap<QString, QString>& labels);
    virtual QString title() const { return title_; }
    virtual void setTitle(const QString& title);
    // The user set the title; automatic titles no longer apply.
    virtual bool titleLocked() const { return titleLocked_; }
    void setTitleLocked(bool locked) { titleLocked_ = locked; }
    bool pinned() const { return pinned_; }
    void setPinned(bool pinned);
    bool archived() const { return archived_; }
    void setArchived(bool archived);
    std::optional<QString> agentId;
    std::optional<QString> routineId;
    std::optional<QString> handoffFrom;
    std::optional<QString> delegationId;
    // None: the engine's default.
    virtual std::optional<QString> model() const { return chatModel_; }
    virtual void setModel(const std::optional<QString>& model);
    virtual std::optional<QString> effort() const { return effort_; }
    void setEffort(const std::optional<QString>& effort);
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // The tab group (card) the lane is a tab of.
    std::optional<QString> groupId() const { return groupId_; }
    void setGroupId(const std::optional<QString>& groupId);
    bool unread() const { return unread_; }
    void setUnread(bool unread);

    // A chat's last finished turn, else when the lane was made.
    QDateTime lastActivity() const;
    // The icon drawn for the lane.
    QString symbol() const;
    // `cwd` with the home folder shown as "~".
    QString displayPath() const;

signals:
    void changed();
    void titleChanged();
    void wantsWorktreeChanged();
    void worktreePathChanged();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
    }

    const QString id_;
    const WorkspaceInfo workspace_;
    Model model_;
    Engine engine_;
    QString cwd_;
    std::optional<QString> branch_;
    std::optional<QString> worktreePath_;
    bool worktreeMerged_ = false;
    bool wantsWorktree_ = false;
    QMap<QString, QString> paneTabLabels_;
    QString title_;
    bool titleLocked_ = false;
    bool pinned_ = false;
    bool archived_ = false;
    std::optional<QString> chatModel_;
    std::optional<QString> effort_;
    std::optional<QString> groupId_;
    bool unread_ = false;
};
