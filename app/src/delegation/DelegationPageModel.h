#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "delegation/Delegation.h"
#include "delegation/DelegationCardState.h"
#include "delegation/DelegationStore.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"

// The delegations page: every delegation of the store, running ones first, as rows of
// delegation ids that move when the order changes (never a reset while the user looks);
// the header's counts; marking ready delegations seen when the page comes on screen; and
// each card's view state by delegation id, kept while the page lives. Main thread only.
class DelegationPageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DelegationStore* delegations READ delegations WRITE setDelegations NOTIFY inputsChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
    Q_PROPERTY(int count READ count NOTIFY headerChanged)

public:
    enum Roles { DelegationIdRole = Qt::UserRole + 1 };

    explicit DelegationPageModel(QObject* parent = nullptr);
    ~DelegationPageModel() override;

    DelegationStore* delegations() const { return delegations_; }
    void setDelegations(DelegationStore* delegations);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings) {
        settings_ = settings;
        emit inputsChanged();
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(order_.size()); }
    const QStringList& order() const { return order_; }
    QString subtitle() const { return subtitle_; }
    // The display order: active first, then newest first, equal keys in stored order.
    static QStringList sorted(const QList<Delegation>& delegations);
    static QString subtitle(qsizetype running, qsizetype ready);

    // The store's record with that id, valid until the store next changes; null when gone.
    const Delegation* record(const QString& id) const;
    DelegationCardState cardState(const QString& id) const { return states_.value(id); }
    void setCardState(const QString& id, const DelegationCardState& state);

    // The page came on screen: every ready delegation not yet seen is marked seen, once.
    Q_INVOKABLE void shown();
    // "Delegate…": asks the main window for the delegate sheet of the focused chat.
    Q_INVOKABLE void delegate() const;
    // "Back to work".
    Q_INVOKABLE void backToWork() const;

signals:
    void inputsChanged();
    // The store's records changed and the rows follow them.
    void recordsChanged();
    // The subtitle or the count changed.
    void headerChanged();
    void cardStateChanged(const QString& id);

private:
    // Brings the rows to the store's order by removals, moves and insertions.
    void follow();
    void place(const QString& id);
    void arrange(const QStringList& wanted);

    // What decides a delegation's place in the order.
    struct SortKey {
        bool active = false;
        QDateTime createdAt;
        static SortKey of(const Delegation& delegation) { return {delegation.status.active(), delegation.createdAt}; }
        bool operator==(const SortKey&) const = default;
    };

    QPointer<DelegationStore> delegations_;
    QPointer<LaneStore> store_;
    QPointer<AppSettings> settings_;
    QMetaObject::Connection watch_;
    QStringList order_;
    // The store's ids in its order, the position of each and their sort keys.
    QStringList storedIds_;
    QHash<QString, qsizetype> index_;
    std::vector<SortKey> keys_;
    QHash<QString, DelegationCardState> states_;
    QString subtitle_ = subtitle(0, 0);
};
