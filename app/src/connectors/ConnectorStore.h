#pragma once

#include <QObject>

// The one application-wide store of connectors, created on first use for the data
// directory; the settings page reaches it through the stored preferences.
class ConnectorStore : public QObject {
    Q_OBJECT
public:
    static ConnectorStore& shared();

private:
    explicit ConnectorStore(QObject* parent);
};
