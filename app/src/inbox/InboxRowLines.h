#pragma once

#include <QVariantList>
#include <QVariantMap>

#include "inbox/InboxItem.h"

class ConnectorStore;

// What one inbox row shows, as the texts and states InboxRowView.qml draws: the header (title,
// workspace, branch, engine tile), the payload lines of the item's kind, the buttons and the
// spoken title. Read from the item and its lane as they are now; a connector call's summary is
// redacted through `connectors`.
struct InboxRowLines {
    const InboxItem& item;
    ConnectorStore& connectors;

    // {"id", "kind", "isApproval", "title", "workspace", "branch", "engine", "symbol",
    // "payload", "actions", "spokenTitle"}. Each payload line is {"text", "font" ("mono",
    // "caption", "body", "bodyMedium"), "color" ("text", "textMuted"), "elide" ("middle",
    // "right", "none"), "dot" (a pulsing accent dot before it), "icon", "iconColor", "chip"
    // (a delegation status, or absent), "note" (a caption after it)}. Each action is
    // {"title", "key" (empty for none), "kind" ("primary", "secondary", "danger"), "action"
    // ("allowOnce", "deny", "allowForSession", "allowAlways", "open", "reply", "markRead",
    // "restart")}.
    QVariantMap lines() const;

    // The payload lines alone.
    QVariantList payload() const;
    // The buttons, in order.
    QVariantList actions() const;
    // The row's title for screen readers.
    QString spokenTitle() const;

private:
    // The connector call's one-line summary with every known secret replaced.
    QString redactedSummary() const;
};
