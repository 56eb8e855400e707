#pragma once

// The tool rows of one group of calls as a list model, kept in step with the group: a call
// that changes changes only its own row and new calls are inserted, so the rows of the other
// calls keep their views and run none of their bindings again (a group of 30 file reads
// would otherwise redraw every row when one more call finishes).

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>
#include <functional>

#include "boundary/BoundaryRecords.h"

// No Q_OBJECT: the model adds no signal, slot or property of its own, and its rows reach QML
// through its base class.
class ToolGroupCalls : public QAbstractListModel {
public:
    enum Roles {
        CallIdRole = Qt::UserRole + 1,
        // ToolRows::callView of the call.
        CallViewRole,
    };

    // What a row shows of a call (while the turn runs or not, as the caller knows).
    using View = std::function<QVariantMap(const ToolCall& call)>;

    explicit ToolGroupCalls(QObject* parent = nullptr);

    // Takes the group's calls: a call that changed (or whose live mark follows `running`)
    // changes its row; calls past the first one that differs in id are removed and inserted.
    void update(const QList<ToolCall>& calls, bool running, const View& view);
    // Shows every call again through `view`, changing only the rows whose view differs.
    void refresh(const View& view);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<ToolCall> calls_;
    QList<QVariantMap> views_;
    bool running_ = false;
};
