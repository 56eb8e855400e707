// The built-in mail connector: its record, the sign-in run of its bundled program ("auth"), and the
// connect that follows a successful sign-in.
#include "connectors/ConnectorStore.h"

#include <QPointer>
#include <QProcess>
#include <QUuid>

void ConnectorStore::addBuiltin(BuiltinKind kind) {
    Connector record;
    const auto builtin = std::find_if(connectors_.cbegin(), connectors_.cend(), [](const Connector& connector) {
        return std::holds_alternative<Connector::Builtin>(connector.transport);
    });
    if (builtin != connectors_.cend()) {
        // Copied, because add and update may replace the list that the iterator points into.
        // Keeping the stored id lets a repeated sign-in act on the same connector.
        record = *builtin;
    } else {
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.name = QStringLiteral("Gmail");
        record.transport = Connector::Builtin{kind};
        record.writePolicy = Connector::WritePolicy::ask;
        record.icon = QStringLiteral("brand:gmail");
        record.source = Connector::Catalog{QStringLiteral("gmail")};
        // With header sign-in instead of OAuth, test later goes straight to ready without first
        // tearing the connection down.
        record.auth = Connector::HeadersAuth{};
    }
    const QString id = record.id;
    // Captures id by reference, which holds only because it is called before addBuiltin returns.
    // If add failed there is no record whose row could show the status, so the text goes to
    // error() as well.
    const auto failed = [this, &id](const std::exception_ptr& error) {
        if (QProcess* process = authProcesses_.take(id)) process->deleteLater();
        const QString text = safeError(error);
        setStatus(id, Status::failed(text));
        if (!find(id)) setError(text);
    };
    QString program;
    try {
        if (!find(id)) {
            add(record, {});
        } else if (!record.enabled) {
            record.enabled = true;
            update(record);
        }
        // A sign-in already running is left to finish; no second program is started beside it.
        if (authProcesses_.contains(id)) return;
        program = builtinURL(programsDir_, kind);
    } catch (...) { return failed(std::current_exception()); }

    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments({QStringLiteral("auth")});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QPointer<ConnectorStore> self(this);
    connect(process, &QProcess::finished, this, [self, id, process](int exitCode, QProcess::ExitStatus exitStatus) {
        // Disconnecting or removing the connector took the entry and ends the program itself.
        if (!self || self->authProcesses_.value(id) != process) return;
        // The entry must be gone before test runs, because ready refuses to connect while a
        // sign-in program is registered for the id.
        self->authProcesses_.remove(id);
        process->deleteLater();
        if (exitStatus == QProcess::NormalExit && exitCode == 0) return self->test(id, true);
        self->setStatus(id, Status::failed(QStringLiteral("Gmail authentication failed")));
    });
    // A program that fails to start emits no finished signal, so this case needs its own handler.
    // Other errors are ignored here; a crash, for instance, also arrives through finished.
    connect(process, &QProcess::errorOccurred, this, [self, id, process](QProcess::ProcessError error) {
        if (!self || error != QProcess::FailedToStart || self->authProcesses_.value(id) != process) return;
        self->authProcesses_.remove(id);
        process->deleteLater();
        self->setStatus(id, Status::failed(self->safeError(MCPClientError::other(process->errorString()))));
    });
    // Registered before start, since a failed start may be reported from within that call and the
    // handler above acts only on a registered process.
    authProcesses_.insert(id, process);
    setStatus(id, Status::of(Status::Kind::connecting));
    process->start();
}
