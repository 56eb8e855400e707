#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <algorithm>
#include <functional>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "sessionrecords/SessionPreset.h"

class AppSettings;
class CoreClient;
class LaneStore;
class SessionPresets;

// The New-session sheet's state and logic: the engines chosen with their seats, chat or
// terminal, own worktrees or the shared checkout, the permission mode and the first prompt;
// what they allow to launch; the launch handed to the lane store; and the preset block's
// naming, renaming and deleting. A new sheet is made each time the window shows one.
// Main thread only.
class NewSessionSheet : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NewSessionSheetModel)
    QML_UNCREATABLE("Made by the main window for each showing")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasGitRoot READ hasGitRoot CONSTANT)
    Q_PROPERTY(QVariantList engineChips READ engineChips NOTIFY changed)
    Q_PROPERTY(bool asThread READ asThread WRITE setAsThread NOTIFY changed)
    Q_PROPERTY(bool useWorktree READ useWorktree NOTIFY changed)
    Q_PROPERTY(QString mode READ modeKey WRITE setModeKey NOTIFY changed)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY changed)
    Q_PROPERTY(QVariantList modeItems READ modeItems NOTIFY changed)
    Q_PROPERTY(QString task READ task WRITE setTask NOTIFY changed)
    Q_PROPERTY(QVariantList seatRows READ seatRows NOTIFY changed)
    Q_PROPERTY(QVariantList launchPreview READ launchPreview NOTIFY changed)
    Q_PROPERTY(QString unavailableLine READ unavailableLine NOTIFY changed)
    Q_PROPERTY(bool promptMissing READ promptMissing NOTIFY changed)
    Q_PROPERTY(bool fleetHint READ fleetHint NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY changed)
    Q_PROPERTY(bool canSavePreset READ canSavePreset NOTIFY changed)
    Q_PROPERTY(QString presetError READ presetError NOTIFY changed)
    Q_PROPERTY(QVariantList presetItems READ presetItems NOTIFY changed)
    Q_PROPERTY(QString presetTitle READ presetTitle NOTIFY changed)
    Q_PROPERTY(QString presetName READ presetName WRITE setPresetName NOTIFY changed)
    Q_PROPERTY(bool namingPreset READ namingPreset NOTIFY namingPresetChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY changed)
    Q_PROPERTY(QString deletingName READ deletingName NOTIFY changed)
    Q_PROPERTY(bool gitWarning READ gitWarning NOTIFY changed)
    Q_PROPERTY(QString focused READ focusedName WRITE setFocusedName NOTIFY focusedChanged)

public:
    enum class Focus { prompt, preset };

    NewSessionSheet(CoreClient& client, LaneStore& store, AppSettings& settings, WorkspaceInfo workspace, bool asThread,
                    std::optional<SessionPreset> preset, std::function<void()> dismiss, SessionPresets& presets,
                    QObject* parent = nullptr);

    // The defaults each showing starts from, then the preset it was opened with.
    void appear();

    // ---- state
    const QSet<QString>& selected() const { return selected_; }
    const QHash<QString, int>& counts() const { return counts_; }
    bool asThread() const { return asThread_; }
    void setAsThread(bool asThread);
    bool useWorktree() const { return useWorktree_; }
    ApprovalMode mode() const { return mode_; }
    void setMode(ApprovalMode mode);
    QString task() const { return task_; }
    void setTask(const QString& task);
    bool started() const { return started_; }
    std::optional<Focus> focused() const { return focused_; }
    std::optional<QString> appliedPresetName() const { return appliedPresetName_; }
    QString presetName() const { return presetName_; }
    void setPresetName(const QString& name);
    bool namingPreset() const { return namingPreset_; }
    const std::optional<SessionPreset>& renamingPreset() const { return renamingPreset_; }
    const std::optional<SessionPreset>& deletingPreset() const { return deletingPreset_; }

    // ---- derived
    QSet<QString> installed() const;
    QSet<QString> chatCapable() const;
    // The selected engines that can launch in this mode, in the fixed engine order.
    QList<Engine> launchable() const;
    // The selected names that cannot launch, sorted.
    QStringList unavailable() const;
    int seatTotal() const;
    bool canStart() const;

    // ---- operations
    // Hands the engines' seats to the lane store and closes the sheet, unless a check fails or
    // the sheet has launched already.
    void start(const QList<Engine>& engines);
    Q_INVOKABLE void startLaunchable() { start(launchable()); }
    // The preview rows: each engine's seats with where they will work.
    QList<std::pair<Engine, QString>> launchRows(const QList<Engine>& engines) const;
    void apply(const SessionPreset& preset);
    // Saves a new preset from the sheet, or the renamed one; false when the store refused.
    Q_INVOKABLE bool savePreset();

    // ---- what the form does
    Q_INVOKABLE void toggleEngine(const QString& binary);
    Q_INVOKABLE void setCount(const QString& binary, int count);
    Q_INVOKABLE void chooseWorktree(bool ownWorktree);
    Q_INVOKABLE void beginNamingPreset();
    Q_INVOKABLE void cancelNaming();
    Q_INVOKABLE void applyPreset(const QString& id);
    Q_INVOKABLE void renamePreset(const QString& id);
    Q_INVOKABLE void askToDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void dismiss();

    // ---- for the view
    QString title() const;
    QString subtitle() const;
    bool hasGitRoot() const { return workspace_.gitRoot.has_value(); }
    QVariantList engineChips() const;
    QString modeKey() const;
    void setModeKey(const QString& key);
    QString modeTitle() const;
    QVariantList modeItems() const;
    QVariantList seatRows() const;
    QVariantList launchPreview() const;
    QString unavailableLine() const;
    bool promptMissing() const;
    bool fleetHint() const;
    QString startTitle() const;
    bool canSavePreset() const;
    QString presetError() const;
    QVariantList presetItems() const;
    QString presetTitle() const;
    bool renaming() const { return renamingPreset_.has_value(); }
    QString deletingName() const { return deletingPreset_ ? deletingPreset_->name : QString(); }
    bool gitWarning() const { return useWorktree_ && !hasGitRoot(); }
    QString focusedName() const;
    void setFocusedName(const QString& name);

signals:
    void changed();
    void namingPresetChanged();
    void focusedChanged();

private:
    int countOf(const QString& binary) const { return std::max(1, counts_.value(binary, 1)); }
    std::optional<SessionPreset> storedPreset(const QString& id) const;
    void setFocused(std::optional<Focus> focus);
    void setNaming(bool naming);

    QPointer<CoreClient> client_;
    QPointer<LaneStore> store_;
    AppSettings& settings_;
    WorkspaceInfo workspace_;
    std::function<void()> dismiss_;
    SessionPresets& presets_;
    std::optional<SessionPreset> initialPreset_;

    QSet<QString> selected_{QStringLiteral("claude")};
    QHash<QString, int> counts_;
    bool asThread_ = false;
    bool useWorktree_ = true;
    ApprovalMode mode_ = ApprovalMode::supervised;
    QString task_;
    QString presetName_;
    bool namingPreset_ = false;
    std::optional<SessionPreset> renamingPreset_;
    std::optional<SessionPreset> deletingPreset_;
    std::optional<QString> appliedPresetName_;
    bool started_ = false;
    std::optional<Focus> focused_;
};
