/*
 * Stands in for a chat's state in tests by keeping the values it is given in plain members and
 * writing the main calls as text lines to a shared log. A typical run goes from `connect`, through
 * `apply` for batches of events, to `disconnect`, and each step moves the process state that
 * `process` reports. The simple setters change state without logging. Since the log is shared by
 * pointer, lines of several states land in one list in call order, told apart by the id in each
 * line.
 */
#pragma once

// A chat state that records what the core client does to it, into a log it may share
// with other states and with the command bus, so the order across them shows.

#include <QStringList>
#include <QUuid>
#include <memory>

#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"

class RecordingThreadState : public ThreadState {
public:
    // An empty `id` is replaced by a fresh upper-case UUID without braces. `mode_` reads
    // `config_`, not the moved-from parameter, which works because `config_` is declared before
    // `mode_`.
    explicit RecordingThreadState(std::shared_ptr<QStringList> log, ThreadConfig config = {}, QString id = {})
        : ThreadState(config, {}), log_(std::move(log)),
          id_(id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : id),
          config_(std::move(config)), mode_(config_.approvalMode) {}

    // The variant's index picks the name, so the list must follow the order of the event's
    // alternatives: index 0 gives "started", index 11 gives "error". A new alternative needs its
    // name at the same position.
    static QString kindOf(const ThreadEvent& event) {
        static const char* const names[] = {"started",      "sessionModels",   "userMessage",     "messageDelta",
                                            "thoughtDelta", "toolCallStarted", "toolCallUpdated", "approvalRequested",
                                            "planUpdated",  "turnCompleted",   "exited",          "error"};
        return QLatin1String(names[event.value.index()]);
    }

    QString id() const override { return id_; }
    std::shared_ptr<AgentThread> thread() const override { return thread_; }
    ThreadConfig config() const override { return config_; }
    ProcessState process() const override { return process_; }
    void setProcess(ProcessState process) override { process_ = process; }
    ApprovalMode mode() const override { return mode_; }
    void setMode(ApprovalMode mode) { mode_ = mode; }
    using ThreadState::apply;
    std::optional<QList<SessionModel>> sessionModels() const override { return sessionModels_; }
    void setSessionModels(std::optional<QList<SessionModel>> models) { sessionModels_ = std::move(models); }
    bool changingModel() const override { return changingModel_; }
    void setChangingModel(bool changing) override { changingModel_ = changing; }
    std::optional<QString> pendingModelSelection() const override { return pendingModelSelection_; }
    void setPendingModelSelection(const std::optional<QString>& modelId) override { pendingModelSelection_ = modelId; }

    // `config_` keeps the approval mode it was built with, so the current mode is laid over a copy
    // here.
    ThreadConfig startConfig() const override {
        ThreadConfig config = config_;
        config.approvalMode = mode_;
        return config;
    }

    void connect(std::shared_ptr<AgentThread> thread) override {
        thread_ = std::move(thread);
        process_ = {ProcessState::running};
        log_->append(QStringLiteral("connect %1").arg(id_));
    }
    // The resume id goes into the configuration, so the next `startConfig` carries it. The applied
    // events and the pending model selection are kept.
    void disconnect(const std::optional<QString>& resumeId) override {
        config_.resumeId = resumeId;
        thread_.reset();
        process_ = {ProcessState::dormant};
        sessionModels_.reset();
        changingModel_ = false;
        log_->append(QStringLiteral("disconnect %1").arg(id_));
    }
    // A batch makes one log line with its kinds joined by commas, such as "apply ID
    // started,messageDelta". If it holds several exits or model lists, the last one stands.
    void apply(const QList<ThreadEvent>& events) override {
        QStringList kinds;
        for (const ThreadEvent& event : events) {
            kinds.append(kindOf(event));
            if (const auto* exit = event.get_if<ThreadEvent::exited>())
                process_ = {ProcessState::exited, exit->exitCode};
            if (const auto* models = event.get_if<ThreadEvent::sessionModels>()) sessionModels_ = models->available;
        }
        applied.append(events);
        log_->append(QStringLiteral("apply %1 %2").arg(id_, kinds.join(QLatin1Char(','))));
    }
    // With no thread connected the mode is just stored, and nothing is logged.
    void applyMode(ApprovalMode mode, const ModeChange& change) override {
        const ApprovalMode previous = mode_;
        mode_ = mode;
        if (!thread_) return;
        try {
            change(*thread_, mode);
            log_->append(QStringLiteral("applyMode %1 %2").arg(id_).arg(int(mode)));
        } catch (const CoreError& error) {
            // The mode was set before the call to the core, so a refused change is rolled back; no
            // log line is written for it.
            mode_ = previous;
            if (reportError) reportError(error.description());
        }
    }
    void selectModel(const QString& modelId) override {
        config_.model = modelId;
        changingModel_ = false;
        log_->append(QStringLiteral("selectModel %1 %2").arg(id_, modelId));
    }

    // Events of all batches in one flat list; the batch borders show only in the log.
    QList<ThreadEvent> applied;

private:
    std::shared_ptr<QStringList> log_;
    QString id_;
    std::shared_ptr<AgentThread> thread_;
    ThreadConfig config_;
    ProcessState process_;
    ApprovalMode mode_;
    std::optional<QList<SessionModel>> sessionModels_;
    bool changingModel_ = false;
    std::optional<QString> pendingModelSelection_;
};
