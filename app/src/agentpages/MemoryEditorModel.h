#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AgentPageModel;

// The memory section of an agent page behind MemoryEditor.qml: the preview of the page's memory
// document (the view folds it to ten lines), its state line, the reload, the clear question, the retry of a
// failed save, and the watch on MEMORY.md. While the section is on screen the file's
// modification time (to the nanosecond) is compared every 2 s with the one the document last
// read or wrote, and a change made outside is read in unless edits are still unsaved. Made with
// the section: coming on screen reads the file (unless edits are unsaved), going writes what is
// unsaved. Main thread only.
class MemoryEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AgentPageModel* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString preview READ preview NOTIFY documentChanged)
    // The start of the preview that the folded card can show: its first eleven lines, at most a
    // few thousand characters; all a folded preview lays out, however long the memory.
    Q_PROPERTY(QString previewHead READ previewHead NOTIFY documentChanged)
    Q_PROPERTY(QString lineCountText READ lineCountText NOTIFY documentChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY documentChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY documentChanged)
    Q_PROPERTY(QString error READ error NOTIFY documentChanged)
    // The last save found MEMORY.md changed on disk: the retry then replaces it.
    Q_PROPERTY(bool changedOnDisk READ changedOnDisk NOTIFY documentChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY viewChanged)
    Q_PROPERTY(bool confirmingClear READ confirmingClear WRITE setConfirmingClear NOTIFY viewChanged)

public:
    static constexpr int watchIntervalMs = 2000;

    explicit MemoryEditorModel(QObject* parent = nullptr);
    ~MemoryEditorModel() override;

    AgentPageModel* page() const { return page_; }
    void setPage(AgentPageModel* page);

    QString preview() const;
    QString previewHead() const;
    QString lineCountText() const { return QString::number(lineCount(text())) + QStringLiteral(" lines"); }
    QString stateText() const;
    bool dirty() const;
    QString error() const;
    bool changedOnDisk() const;
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    bool confirmingClear() const { return confirmingClear_; }
    void setConfirmingClear(bool confirming);

    // 0 for an empty text, else the pieces between line feeds (a final line feed counts one more).
    static int lineCount(const QString& text);
    // In US English whatever the user's locale, in local time: "Dec 3, 2025 at 4:07 PM".
    static QString dateText(const QDateTime& date);
    // One look at the file on disk; the watch runs it every 2 s.
    Q_INVOKABLE void check();
    Q_INVOKABLE void reload();
    // "Clear memory?": the empty memory, written at once.
    Q_INVOKABLE void clear();
    // Saves again; after a change on disk the user's text replaces the file.
    Q_INVOKABLE void retrySave();

signals:
    void pageChanged();
    void documentChanged();
    void viewChanged();

private:
    QString text() const;

    QPointer<AgentPageModel> page_;
    QMetaObject::Connection documentConnection_;
    QTimer watch_;
    bool expanded_ = false;
    bool confirmingClear_ = false;
};
