#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "changes/ChangedFileList.h"
#include "changes/DiffCacheKey.h"
#include "changes/DiffViewModel.h"
#include "changes/ParsedDiff.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"

class ThreadState;

// The state of the Changes panel beside a chat: the changed files of the chat's folder,
// loaded off the main thread through the core client when the panel comes on screen,
// after each completed turn, when the chat's folder changes and on the reload button;
// the selected file and its parsed diff, with a cache of parsed diffs by key; the
// failure line; the reload tick the worktree bar follows; and the fleet the lane is a seat of,
// for the relaunch bar. Only the latest load
// counts: a result whose request id moved on is dropped. Main thread only.
class ChangesPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(Lane* lane READ lane WRITE setLane NOTIFY laneChanged)
    Q_PROPERTY(ChangedFileList* files READ fileList CONSTANT)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString totalAdditions READ totalAdditions NOTIFY filesChanged)
    Q_PROPERTY(QString totalDeletions READ totalDeletions NOTIFY filesChanged)
    Q_PROPERTY(qreal listIdealHeight READ listIdealHeight NOTIFY filesChanged)
    Q_PROPERTY(QString selected READ selectedPath NOTIFY selectedChanged)
    Q_PROPERTY(DiffViewModel* diff READ diff NOTIFY diffChanged)
    // The diff on display as a list of at most one, for a view that makes a fresh viewer
    // for each new diff identity.
    Q_PROPERTY(QList<QObject*> shownDiffs READ shownDiffs NOTIFY diffChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool split READ split WRITE setSplit NOTIFY splitChanged)
    Q_PROPERTY(bool collapse READ collapse WRITE setCollapse NOTIFY collapseChanged)
    Q_PROPERTY(QString failure READ failureText NOTIFY failureChanged)
    Q_PROPERTY(int reloadTick READ reloadTick NOTIFY reloadTickChanged)
    // The id of the fleet record the lane is a seat of; empty when it is none.
    Q_PROPERTY(QString fleetId READ fleetId NOTIFY fleetIdChanged)

public:
    static inline const QString failureMessage = QStringLiteral("Could not load changes. Try reloading");

    explicit ChangesPanelModel(QObject* parent = nullptr);
    ~ChangesPanelModel() override;

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    Lane* lane() const { return lane_; }
    // The chat's lane; its chat's completed turns and its folder's changes start loads.
    void setLane(Lane* lane);

    ChangedFileList* fileList() { return &fileList_; }
    const QList<ChangedFile>& files() const { return fileList_.files(); }
    int fileCount() const { return int(files().size()); }
    QString totalAdditions() const;
    QString totalDeletions() const;
    // The file list's wanted height: 30 per file plus 8, between 60 and 180.
    qreal listIdealHeight() const;
    const std::optional<QString>& selected() const { return selected_; }
    QString selectedPath() const { return selected_.value_or(QString()); }
    const std::optional<ParsedDiff>& parsed() const { return parsed_; }
    DiffViewModel* diff() const { return diff_; }
    QList<QObject*> shownDiffs() const { return diff_ ? QList<QObject*>{diff_} : QList<QObject*>(); }
    const QHash<DiffCacheKey, ParsedDiff>& cache() const { return cache_; }
    bool loading() const { return loading_; }
    bool split() const { return split_; }
    void setSplit(bool split);
    bool collapse() const { return collapse_; }
    void setCollapse(bool collapse);
    const std::optional<QString>& failure() const { return failure_; }
    QString failureText() const { return failure_.value_or(QString()); }
    int reloadTick() const { return reloadTick_; }
    QString fleetId() const { return fleetId_; }
    const QUuid& requestId() const { return requestId_; }

    // Starts a load of the lane's folder; an older load still running is not cancelled,
    // its outcome is dropped.
    Q_INVOKABLE void reload();
    // Selects the listed file at that path and shows its diff, parsed once per key.
    Q_INVOKABLE void select(const QString& path);
    // Shows a loaded list: the rows follow it by path, the cache keeps only its keys, and
    // the selection stays on its path, else moves to the first file.
    void showFiles(const QList<ChangedFile>& files);

signals:
    void clientChanged();
    void laneChanged();
    void filesChanged();
    void selectedChanged();
    void diffChanged();
    void loadingChanged();
    void splitChanged();
    void collapseChanged();
    void failureChanged();
    void reloadTickChanged();
    void fleetIdChanged();
    // A load's outcome reached the main thread; applied is false when a later load had
    // started meanwhile and the outcome was dropped.
    void loadSettled(bool applied);

private:
    void apply(const QUuid& request, const CoreResult<QList<ChangedFile>>& result);
    void show(const ChangedFile& file);
    void clearSelection();
    void setLoading(bool loading);
    void setFailure(const std::optional<QString>& failure);
    void watchChat();
    void laneUpdated();
    void findFleet();

    QPointer<CoreClient> client_;
    QPointer<Lane> lane_;
    std::shared_ptr<ThreadState> state_;
    QMetaObject::Connection turnWatch_;
    QString cwd_;
    ChangedFileList fileList_;
    std::optional<QString> selected_;
    std::optional<ParsedDiff> parsed_;
    DiffViewModel* diff_ = nullptr;
    QHash<DiffCacheKey, ParsedDiff> cache_;
    bool loading_ = false;
    bool split_ = false;
    bool collapse_ = false;
    QUuid requestId_ = QUuid::createUuid();
    std::optional<QString> failure_;
    int reloadTick_ = 0;
    QString fleetId_;
};
