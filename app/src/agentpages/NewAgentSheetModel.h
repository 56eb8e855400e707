#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AgentStore;
class CoreClient;

// The form of the new-agent sheet behind NewAgentSheet.qml: name, engine, model (for the engines
// with a model table), home folder and brief. Made afresh for every showing, so nothing typed
// survives a close. "Create agent" hands one new record to the agent store, which keeps it,
// gives it its memory file and selects it. Main thread only.
class NewAgentSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgents NOTIFY changed)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString brief READ brief WRITE setBrief NOTIFY changed)
    // The chosen engine's program name.
    Q_PROPERTY(QString engine READ engine NOTIFY changed)
    // The chosen model's id; empty for the engine's default.
    Q_PROPERTY(QString model READ modelId NOTIFY changed)
    // The chosen home folder's path; empty for none.
    Q_PROPERTY(QString home READ homePath NOTIFY changed)
    // {"binaryName", "title", "symbol", "selected"}: the installed engines that chat.
    Q_PROPERTY(QVariantList engines READ engines NOTIFY changed)
    // {"id", "title", "path", "selected"}: the open folders.
    Q_PROPERTY(QVariantList workspaces READ workspaces NOTIFY changed)
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY changed)
    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY changed)
    // {"model" (empty for the default), "title", "detail", "checked"}: the Model menu.
    Q_PROPERTY(QVariantList modelItems READ modelItems NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)

public:
    using QObject::QObject;

    QObject* agentsObject() const;
    void setAgents(QObject* agents);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    QString name() const { return name_; }
    void setName(const QString& name);
    QString brief() const { return brief_; }
    void setBrief(const QString& brief);
    QString engine() const { return engine_; }
    QString modelId() const { return model_.value_or(QString()); }
    QString homePath() const { return home_.value_or(QString()); }
    QVariantList engines() const;
    QVariantList workspaces() const;
    bool hasModels() const;
    QString modelTitle() const;
    QVariantList modelItems() const;
    // The name holds more than white space and line breaks.
    bool canCreate() const { return !name_.trimmed().isEmpty(); }

    // Each showing: the first open folder as home, the first chat engine as engine.
    Q_INVOKABLE void appear();
    // Any change of engine sets the model back to the engine's default.
    Q_INVOKABLE void chooseEngine(const QString& binaryName);
    // An empty id: the engine's default.
    Q_INVOKABLE void chooseModel(const QString& id);
    Q_INVOKABLE void chooseHome(const QString& path);
    // Stores the new agent; false (and nothing stored) while the name is blank.
    Q_INVOKABLE bool create();

signals:
    void changed();

private:
    QPointer<AgentStore> agents_;
    QPointer<CoreClient> client_;
    QString name_;
    QString brief_;
    QString engine_ = QStringLiteral("claude");
    std::optional<QString> model_;
    std::optional<QString> home_;
};
