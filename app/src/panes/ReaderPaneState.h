#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "panes/TerminalTranscriptBlock.h"

class TerminalPaneModel;
class TerminalTranscript;

// The reader of an engine terminal: its transcript's blocks after the filter, as rows that
// keep their identity while their block keeps its id, the copy and clear commands, and the
// rule that keeps the newest block in sight until the user scrolls back. Main thread only.
class ReaderPaneState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TerminalPaneModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool assistantOnly READ assistantOnly WRITE setAssistantOnly NOTIFY assistantOnlyChanged)
    Q_PROPERTY(bool following READ following NOTIFY followingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_MOC_INCLUDE("panes/TerminalPaneModel.h")

public:
    using Block = TerminalTranscriptBlock;
    enum Roles {
        BlockIdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,
        DetailRole,
        TitleRole,
        OutputRole,
        SummaryRole,
        SymbolRole
    };

    explicit ReaderPaneState(QObject* parent = nullptr);
    ~ReaderPaneState() override;

    TerminalPaneModel* model() const { return model_; }
    void setModel(TerminalPaneModel* model);
    bool assistantOnly() const { return assistantOnly_; }
    void setAssistantOnly(bool assistantOnly);
    bool following() const { return following_; }
    int count() const { return int(visible_.size()); }
    const QList<Block>& visibleBlocks() const { return visible_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The "Reader options" menu entries, fresh ids each time.
    Q_INVOKABLE QVariantList menuItems();
    Q_INVOKABLE void copyTranscript();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void jumpToLatest();
    Q_INVOKABLE void forgetOrigin() { previousOrigin_.reset(); }
    // One layout report: the content's top and bottom edges against the top of the visible
    // area, and that area's height. True when the view is to scroll to the bottom.
    Q_INVOKABLE bool report(qreal top, qreal bottom, qreal height);

    static QList<Block> filtered(const QList<Block>& blocks, bool assistantOnly);
    // The answers' texts, a blank line between them.
    static QString answersText(const QList<Block>& blocks);
    Q_INVOKABLE static QString toolSymbol(const QString& title);
    static QString toolOutput(const QString& text);
    static QString outputSummary(const QString& output);

signals:
    void modelChanged();
    void assistantOnlyChanged();
    void followingChanged();
    void countChanged();
    // The view scrolls its bottom anchor into sight.
    void scrollToBottom();

private:
    void setFollowing(bool following);
    void reload();
    void applyBlocks();

    QPointer<TerminalPaneModel> model_;
    QPointer<TerminalTranscript> transcript_;
    QList<Block> visible_;
    bool assistantOnly_ = true;
    bool following_ = true;
    std::optional<qreal> previousOrigin_;
};
