#pragma once

// What one lane's card in the grid shows and does: the title (a browser's page title until
// the user names the lane), the engine, branch and pin marks, the reader mode of an engine
// terminal (kept per lane in "qv.reader.<lane id>") and where the reader stands for the
// card's width, the terminal's status, the renamable segment labels, titles a terminal
// suggests, the rename command, and the card menu. The same object serves the card and,
// inside a tab group, the lane's tab. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"

class LaneCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A slot's tab list makes the card of each lane")
    Q_PROPERTY(Lane* lane READ lane CONSTANT)
    Q_PROPERTY(QString laneId READ laneId CONSTANT)
    Q_PROPERTY(QString workspaceId READ workspaceId CONSTANT)
    Q_PROPERTY(QString cwd READ cwd NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    // The engine's case name ("claudeCode", …), for its tile's colour.
    Q_PROPERTY(QString engineCase READ engineCase NOTIFY changed)
    Q_PROPERTY(QString engineName READ engineName NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
    // A terminal running an engine's program (not a plain shell).
    Q_PROPERTY(bool hasEngine READ hasEngine NOTIFY changed)
    Q_PROPERTY(TerminalPaneModel* terminal READ terminal NOTIFY changed)
    Q_PROPERTY(FilesPaneModel* files READ files NOTIFY changed)
    Q_PROPERTY(BrowserPaneModel* browser READ browser NOTIFY changed)
    Q_PROPERTY(bool focused READ focused NOTIFY storeStateChanged)
    Q_PROPERTY(bool maximised READ maximised NOTIFY storeStateChanged)
    Q_PROPERTY(bool editingTitle READ editingTitle WRITE setEditingTitle NOTIFY editingTitleChanged)
    Q_PROPERTY(bool showReader READ showReader WRITE setShowReader NOTIFY readerChanged)
    Q_PROPERTY(qreal cardWidth READ cardWidth WRITE setCardWidth NOTIFY readerChanged)
    // Below 700 points the reader covers the terminal; from 700 it stands beside it.
    Q_PROPERTY(bool narrow READ narrow NOTIFY readerChanged)
    Q_PROPERTY(bool readerReplacesTerminal READ readerReplacesTerminal NOTIFY readerChanged)
    Q_PROPERTY(bool readerBeside READ readerBeside NOTIFY readerChanged)
    Q_PROPERTY(QVariantMap segmentLabels READ segmentLabels NOTIFY changed)
    // The card menu's rows; `choose(index)` runs one.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY changed)

public:
    static constexpr qreal wideCard = 700;

    LaneCardModel(Lane& lane, LaneStore& store, QObject* parent = nullptr);

    Lane* lane() const { return lane_; }
    QString laneId() const { return laneId_; }
    QString workspaceId() const { return workspaceId_; }
    QString cwd() const { return lane_ ? lane_->cwd() : QString(); }
    QString kind() const;
    QString title() const;
    QString symbol() const;
    QString engineCase() const;
    QString engineName() const;
    QString branch() const;
    QString displayPath() const;
    bool pinned() const;
    bool hasEngine() const;
    TerminalPaneModel* terminal() const;
    FilesPaneModel* files() const;
    BrowserPaneModel* browser() const;
    bool focused() const;
    bool maximised() const;
    bool editingTitle() const { return editingTitle_; }
    void setEditingTitle(bool editing);
    bool showReader() const { return showReader_; }
    void setShowReader(bool shown);
    qreal cardWidth() const { return cardWidth_; }
    void setCardWidth(qreal width);
    bool narrow() const { return cardWidth_ < wideCard; }
    bool readerReplacesTerminal() const { return hasEngine() && showReader_ && narrow(); }
    bool readerBeside() const { return hasEngine() && showReader_ && !narrow(); }
    QVariantMap segmentLabels() const;
    QVariantList menuItems() const;

    // Opens the folder of a worktree in the file manager; replaced by tests.
    std::function<void(const QString& path)> revealFolder;

    Q_INVOKABLE void choose(int index);
    // The title editor's commit: a trimmed, new, non-blank text renames the lane.
    Q_INVOKABLE void commitTitle(const QString& draft);
    // A segment's new label: stored trimmed, unless blank.
    Q_INVOKABLE void renameSegment(const QString& key, const QString& draft);
    Q_INVOKABLE void focusWithPointer();
    Q_INVOKABLE void toggleMaximised();
    Q_INVOKABLE void close();

signals:
    void changed();
    void storeStateChanged();
    void editingTitleChanged();
    void readerChanged();

private:
    struct Entry {
        QVariantMap row;
        std::function<void()> action;
    };
    QList<Entry> entries() const;
    void redraw();
    void followTerminal();
    void adoptSuggestedTitle();

    QPointer<Lane> lane_;
    const QString laneId_;
    const QString workspaceId_;
    LaneStore& store_;
    bool editingTitle_ = false;
    bool showReader_ = false;
    qreal cardWidth_ = 0;
    QMetaObject::Connection terminalConnection_;
    QMetaObject::Connection selectionConnection_;
    QPointer<QObject> followedTerminal_;
};
