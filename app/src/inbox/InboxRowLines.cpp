/*
 * Turns one inbox item into nested variant maps and lists that QML can draw without knowing the
 * C++ types. lines() gathers the whole row and calls payload(), actions() and spokenTitle(), which
 * each switch on the item's kind and can also be called alone. Nothing is cached: each call reads
 * the item, its lane and the connectors again through references, so both referenced objects must
 * outlive the call. The lane may be null, and its texts are then left empty.
 */
#include "inbox/InboxRowLines.h"

#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "engines/EngineSymbol.h"
#include "foundation/VisibleText.h"
#include "inbox/InboxRowText.h"
#include "inbox/InboxStore.h"
#include "lanes/Lane.h"

namespace {

QVariantMap line(const QString& text, const char* font, const char* color, const char* elide = "right") {
    return {{QStringLiteral("text"), text},
            {QStringLiteral("font"), QLatin1String(font)},
            {QStringLiteral("color"), QLatin1String(color)},
            {QStringLiteral("elide"), QLatin1String(elide)}};
}

// Takes the line by value and adds to that copy, so any line() result can be given an icon.
QVariantMap iconLine(const char* icon, const char* iconColor, QVariantMap text) {
    text.insert(QStringLiteral("icon"), QLatin1String(icon));
    text.insert(QStringLiteral("iconColor"), QLatin1String(iconColor));
    return text;
}

// An empty key means the button shows no shortcut. The action is the name that InboxPage::act
// takes, so a rename has to be made in both places.
QVariantMap button(const QString& title, const QString& key, const char* kind, const char* action) {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("key"), key},
            {QStringLiteral("kind"), QLatin1String(kind)},
            {QStringLiteral("action"), QLatin1String(action)}};
}

const QString returnKey = QStringLiteral("\u23ce");

}  // namespace

QVariantMap InboxRowLines::lines() const {
    const Lane* lane = item.lane;
    return {
        {QStringLiteral("id"), item.id()},
        {QStringLiteral("kind"), InboxItem::kindName(item.kind())},
        {QStringLiteral("isApproval"), item.isApproval()},
        {QStringLiteral("title"), lane ? lane->title() : QString()},
        {QStringLiteral("workspace"), lane ? lane->workspace().name : QString()},
        {QStringLiteral("branch"), lane ? lane->branch().value_or(QString()) : QString()},
        {QStringLiteral("engine"), lane ? engineCaseName(lane->engine()) : QString()},
        {QStringLiteral("symbol"), lane ? lane->symbol() : QString()},
        {QStringLiteral("payload"), payload()},
        {QStringLiteral("actions"), actions()},
        {QStringLiteral("spokenTitle"), spokenTitle()},
    };
}

// Gives an empty text for any payload but a connector call. Redaction comes first, on the summary
// as the call holds it: a secret whose characters had already been escaped might no longer match.
QString InboxRowLines::redactedSummary() const {
    const auto* call = std::get_if<InboxItem::PendingConnectorCall>(&item.payload);
    return call ? VisibleText::escapedLine(connectors.redacted(call->approval.summary())) : QString();
}

// Each case reads the variant alternative that belongs to its kind; std::get throws if the two
// ever disagree. The switch has no default, so a new kind needs its own case here, in actions()
// and in spokenTitle(): falling out of this switch reaches Q_UNREACHABLE, which is undefined
// behaviour.
QVariantList InboxRowLines::payload() const {
    const Lane* lane = item.lane;
    switch (item.kind()) {
        case InboxItem::Kind::approval: {
            const ApprovalRequest& request = std::get<InboxItem::PendingApproval>(item.payload).request;
            // Cut in the middle, so that both the start and the end of a long detail stay
            // readable.
            QVariantMap detail = line(InboxRowText::approvalDetail(request), "mono", "text", "middle");
            detail.insert(QStringLiteral("dot"), true);
            QVariantList shown{detail};
            if (const std::optional<QString> reason = InboxRowText::reason(request))
                shown.append(line(*reason, "caption", "textMuted"));
            return shown;
        }
        case InboxItem::Kind::connectorCall: {
            const ConnectorApproval& approval = std::get<InboxItem::PendingConnectorCall>(item.payload).approval;
            return {line(approval.connector.name, "bodyMedium", "text", "none"),
                    line(redactedSummary(), "caption", "textMuted")};
        }
        case InboxItem::Kind::finished: {
            const QString& summary = std::get<InboxItem::FinishedChat>(item.payload).summary;
            return {
                line(summary.isEmpty() ? QStringLiteral("Finished without a message") : summary, "body", "textMuted")};
        }
        case InboxItem::Kind::exited: {
            const std::int32_t code = std::get<InboxItem::ExitedEngine>(item.payload).code;
            // The exit text needs an engine even when the lane is gone, so a default-made one
            // stands in.
            QVariantMap stopped =
                iconLine("bolt.slash", "danger",
                         line(InboxRowText::exitLine(lane ? lane->engine() : Engine(), code), "body", "text"));
            stopped.insert(QStringLiteral("note"), QStringLiteral("Restart keeps the conversation"));
            return {stopped};
        }
        case InboxItem::Kind::routine: {
            const QString& name = std::get<InboxItem::RoutineChat>(item.payload).name;
            QVariantList shown{iconLine("clock.arrow.circlepath", "textMuted",
                                        line(QStringLiteral("Routine \u00b7 ") + name, "caption", "textMuted"))};
            // Unlike a finished chat, a routine item's summary is not taken from its payload but
            // from the chat's last assistant text at this moment. With no lane, no thread or an
            // empty summary, the row keeps just its "Routine" line.
            const std::shared_ptr<ThreadState> chat = lane ? lane->thread() : nullptr;
            const QString summary = chat ? InboxStore::summary(chat->lastAssistantText()) : QString();
            if (!summary.isEmpty()) shown.append(line(summary, "body", "textMuted"));
            return shown;
        }
        case InboxItem::Kind::delegation: {
            const Delegation& delegation = std::get<InboxItem::ReadyDelegation>(item.payload).delegation;
            QVariantMap chipLine = line(InboxRowText::delegationLine(delegation), "caption", "textMuted");
            chipLine.insert(QStringLiteral("chip"), QVariant::fromValue(delegation.status));
            QVariantList shown{chipLine};
            // The newest review speaks for the delegation: with two reviews, the findings of the
            // second are shown. The check for an empty list is needed because last() must not be
            // called on one.
            const QString summary =
                InboxStore::summary(delegation.reviews.isEmpty() ? QString() : delegation.reviews.last().findings);
            if (!summary.isEmpty()) shown.append(line(summary, "body", "textMuted"));
            return shown;
        }
    }
    Q_UNREACHABLE();
}

// The buttons appear in list order, with the primary one first.
QVariantList InboxRowLines::actions() const {
    QVariantList buttons;
    switch (item.kind()) {
        case InboxItem::Kind::approval:
            buttons = {button(QStringLiteral("Approve"), QStringLiteral("A"), "primary", "allowOnce"),
                       button(QStringLiteral("Decline"), QStringLiteral("D"), "danger", "deny"),
                       button(QStringLiteral("Always allow this session"), QStringLiteral("S"), "secondary",
                              "allowForSession")};
            break;
        case InboxItem::Kind::connectorCall:
            // The lasting choice has no key, so it takes a click, while the one-time answers keep
            // A and D.
            buttons = {button(QStringLiteral("Allow"), QStringLiteral("A"), "primary", "allowOnce"),
                       button(QStringLiteral("Allow always for this connector"), QString(), "secondary", "allowAlways"),
                       button(QStringLiteral("Deny"), QStringLiteral("D"), "danger", "deny")};
            break;
        case InboxItem::Kind::finished:
        case InboxItem::Kind::routine:
            buttons = {button(QStringLiteral("Open"), returnKey, "primary", "open"),
                       button(QStringLiteral("Reply"), QStringLiteral("R"), "secondary", "reply"),
                       button(QStringLiteral("Mark read"), QString(), "secondary", "markRead")};
            break;
        case InboxItem::Kind::exited:
            buttons = {button(QStringLiteral("Restart"), QString(), "primary", "restart"),
                       button(QStringLiteral("Open"), returnKey, "secondary", "open")};
            break;
        case InboxItem::Kind::delegation:
            // The second button sends "reply" although its title says open, because "open" is
            // already used for the delegation itself.
            buttons = {button(QStringLiteral("Open delegation"), returnKey, "primary", "open"),
                       button(QStringLiteral("Open worker chat"), QString(), "secondary", "reply")};
            break;
    }
    // Added after the decisions, as a secondary button. The other kinds list their own "open"
    // above, so isApproval() must stay false for them or they would show it twice.
    if (item.isApproval()) buttons.append(button(QStringLiteral("Open"), returnKey, "secondary", "open"));
    return buttons;
}

// Puts the state before the title, so a listener hears first why the row is there. A lane titled
// "Build" whose engine exited with code 1 gives "Stopped: Build, exit code 1".
QString InboxRowLines::spokenTitle() const {
    const QString title = item.lane ? item.lane->title() : QString();
    switch (item.kind()) {
        case InboxItem::Kind::approval:
            return QStringLiteral("Needs you: ") + title + QStringLiteral(", ") +
                   InboxRowText::approvalDetail(std::get<InboxItem::PendingApproval>(item.payload).request);
        case InboxItem::Kind::connectorCall:
            // Uses the same redacted text as the drawn line; the raw summary would hand known
            // secrets to the screen reader.
            return QStringLiteral("Needs you: ") + title + QStringLiteral(", ") + redactedSummary();
        case InboxItem::Kind::finished:
            return QStringLiteral("Finished: ") + title + QStringLiteral(". ") +
                   std::get<InboxItem::FinishedChat>(item.payload).summary;
        case InboxItem::Kind::exited:
            return QStringLiteral("Stopped: ") + title + QStringLiteral(", exit code ") +
                   QString::number(std::get<InboxItem::ExitedEngine>(item.payload).code);
        case InboxItem::Kind::routine:
            return QStringLiteral("Routine finished: ") + std::get<InboxItem::RoutineChat>(item.payload).name +
                   QStringLiteral(", ") + title;
        // Named by the delegation's own title, not the lane's, so it reads the same without a
        // lane.
        case InboxItem::Kind::delegation: {
            const Delegation& delegation = std::get<InboxItem::ReadyDelegation>(item.payload).delegation;
            return QStringLiteral("Delegation ready: ") + delegation.title + QStringLiteral(", ") +
                   delegation.status.label();
        }
    }
    Q_UNREACHABLE();
}
