#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "delegation/DelegatePrefill.h"

class AppSettings;
class CoreClient;
class Dictation;
class DictationTarget;
class DelegationStore;
class LaneStore;

// The delegate sheet's state and logic: the fields the user composes a delegation in, their
// defaults and a request's values (`seed`), what the sheet derives from them (the chat
// engines, overlaps with active delegations, whether it can start, the brief as it will be
// sent) and the start through the delegation store. A failed start keeps every field; a
// start that returns a delegation asks the presenter to close the sheet. Engines cross to
// the view by binary name; `model` and `effort` are empty for the engine's default. The
// sheet owns its dictation, which dictates into Goal; Start waits while it is busy.
// Main thread only.
class DelegateSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("delegation/DelegationStore.h")
    Q_MOC_INCLUDE("foundation/AppSettings.h")
    Q_MOC_INCLUDE("lanes/LaneStore.h")
    Q_MOC_INCLUDE("dictation/Dictation.h")
    Q_MOC_INCLUDE("dictation/DictationTarget.h")
    Q_PROPERTY(QVariant prefill READ prefillValue WRITE setPrefillValue NOTIFY inputsChanged)
    Q_PROPERTY(DelegationStore* delegations READ delegations WRITE setDelegations NOTIFY inputsChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY inputsChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString goal READ goal WRITE setGoal NOTIFY changed)
    Q_PROPERTY(QString ownedText READ ownedText WRITE setOwnedText NOTIFY changed)
    Q_PROPERTY(QString rules READ rules WRITE setRules NOTIFY changed)
    Q_PROPERTY(QString verifyText READ verifyText WRITE setVerifyText NOTIFY changed)
    Q_PROPERTY(QString worker READ workerName NOTIFY changed)
    Q_PROPERTY(QString reviewer READ reviewerName NOTIFY changed)
    Q_PROPERTY(QString model READ modelText WRITE setModelText NOTIFY changed)
    Q_PROPERTY(QString effort READ effortText WRITE setEffortText NOTIFY changed)
    Q_PROPERTY(double maxRounds READ maxRounds WRITE setMaxRounds NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(QString focus READ focus WRITE setFocus NOTIFY focusChanged)
    Q_PROPERTY(QVariantList chatEngines READ chatEngineRows NOTIFY changed)
    Q_PROPERTY(QVariantList overlaps READ overlapRows NOTIFY changed)
    Q_PROPERTY(QStringList overlapLines READ overlapLines NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(QString previewText READ previewText NOTIFY changed)
    Q_PROPERTY(QString headingTitle READ headingTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString headingDetail READ headingDetail NOTIFY inputsChanged)
    Q_PROPERTY(bool repository READ repository NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY changed)
    Q_PROPERTY(QVariantList effortOptions READ effortOptions NOTIFY changed)
    Q_PROPERTY(bool sameEngine READ sameEngine NOTIFY changed)
    Q_PROPERTY(QString roundsCaption READ roundsCaption NOTIFY changed)
    Q_PROPERTY(Dictation* dictation READ dictation CONSTANT)
    // Binds the Goal editor (its `editor`), so dictated text goes in through it.
    Q_PROPERTY(DictationTarget* goalTarget READ goalTarget CONSTANT)

public:
    // The five text boxes that take the keyboard focus, in their order.
    static const QStringList fields;

    explicit DelegateSheetModel(QObject* parent = nullptr);
    ~DelegateSheetModel() override;

    const DelegatePrefill& prefill() const { return prefill_; }
    void setPrefill(const DelegatePrefill& prefill);
    QVariant prefillValue() const { return QVariant::fromValue(prefill_); }
    void setPrefillValue(const QVariant& prefill);
    DelegationStore* delegations() const { return delegations_; }
    void setDelegations(DelegationStore* delegations);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);
    Dictation* dictation() const { return dictation_.get(); }
    DictationTarget* goalTarget() const { return goalTarget_.get(); }

    QString title() const { return title_; }
    void setTitle(const QString& title) { assign(title_, title); }
    QString goal() const { return goal_; }
    void setGoal(const QString& goal) { assign(goal_, goal); }
    QString ownedText() const { return ownedText_; }
    void setOwnedText(const QString& text) { assign(ownedText_, text); }
    QString rules() const { return rules_; }
    void setRules(const QString& rules) { assign(rules_, rules); }
    QString verifyText() const { return verifyText_; }
    void setVerifyText(const QString& text) { assign(verifyText_, text); }
    const Engine& worker() const { return worker_; }
    const Engine& reviewer() const { return reviewer_; }
    QString workerName() const;
    QString reviewerName() const;
    const std::optional<QString>& model() const { return model_; }
    QString modelText() const { return model_.value_or(QString()); }
    void setModelText(const QString& model);
    const std::optional<QString>& effort() const { return effort_; }
    QString effortText() const { return effort_.value_or(QString()); }
    void setEffortText(const QString& effort);
    double maxRounds() const { return maxRounds_; }
    void setMaxRounds(double rounds) { assign(maxRounds_, rounds); }
    bool starting() const { return starting_; }
    QString focus() const { return focus_; }
    void setFocus(const QString& field);

    // The installed engines that can hold a chat, in the fixed order of the known engines.
    QList<Engine> chatEngines() const;
    QVariantList chatEngineRows() const;
    struct Overlap {
        QString path;
        QString other;
        QString with;
        bool operator==(const Overlap&) const = default;
    };
    // This sheet's owned paths that collide with those of an active delegation of the workspace.
    QList<Overlap> overlaps() const;
    QVariantList overlapRows() const;
    // The first six overlaps as the warning writes them.
    QStringList overlapLines() const;
    bool canStart() const;
    QString previewText() const;
    QString headingTitle() const;
    QString headingDetail() const;
    bool repository() const { return prefill_.workspace.gitRoot.has_value(); }
    // The worker's model and effort choices ({id, label}), "Default" (id "") first; empty
    // when the engine has no table.
    QVariantList modelOptions() const;
    QVariantList effortOptions() const;
    bool sameEngine() const;
    QString roundsCaption() const;

    // Fills the fields from the prefill and the stores; each showing of the sheet runs it.
    Q_INVOKABLE void seed();
    Q_INVOKABLE void start();
    // A worker chip: the model and effort go back to the defaults, and a reviewer that is now
    // the worker moves to the first other chat engine.
    Q_INVOKABLE void chooseWorker(const QString& binary);
    Q_INVOKABLE void chooseReviewer(const QString& binary);

signals:
    void inputsChanged();
    void changed();
    void focusChanged();
    // The presenter removes the sheet: Cancel, or a start that returned a delegation.
    void dismissRequested();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
    }
    bool isChatEngine(const Engine& engine) const;
    // The workspace's git root, else its folder.
    QString root() const;
    void finishStart(const std::optional<Delegation>& started);

    DelegatePrefill prefill_;
    QPointer<DelegationStore> delegations_;
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QPointer<AppSettings> settings_;
    std::unique_ptr<Dictation> dictation_;
    // Declared after the dictation: it detaches from it when the sheet goes.
    std::unique_ptr<DictationTarget> goalTarget_;
    QString title_;
    QString goal_;
    QString ownedText_;
    QString rules_;
    QString verifyText_;
    Engine worker_{Engine::claudeCode};
    std::optional<QString> model_;
    std::optional<QString> effort_;
    Engine reviewer_{Engine::codex};
    double maxRounds_ = 2;
    bool starting_ = false;
    QString focus_;
};
