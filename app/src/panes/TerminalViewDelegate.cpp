/*
 * Leaves each terminal event without effect, so an owner overrides just those it cares about; an
 * opened link is the one that acts, going to LinkPolicy.
 */
#include "panes/TerminalViewDelegate.h"

#include <QUrl>

#include "foundation/LinkPolicy.h"

void TerminalViewDelegate::sizeChanged(QVTerminalView&, int, int) {}
void TerminalViewDelegate::setTitle(QVTerminalView&, const QString&) {}
void TerminalViewDelegate::hostCurrentDirectoryUpdate(QVTerminalView&, const QString&) {}
void TerminalViewDelegate::send(QVTerminalView&, const QByteArray&) {}
void TerminalViewDelegate::scrolled(QVTerminalView&, double) {}
void TerminalViewDelegate::requestOpenLink(QVTerminalView&, const QString& link) {
    // StrictMode rejects malformed text instead of repairing it, so a bad link reaches the policy
    // as an invalid URL.
    LinkPolicy::open(QUrl(link, QUrl::StrictMode));
}
void TerminalViewDelegate::bell(QVTerminalView&) {}
void TerminalViewDelegate::clipboardCopy(QVTerminalView&, const QByteArray&) {}
void TerminalViewDelegate::proprietaryContent(QVTerminalView&, const QByteArray&) {}
void TerminalViewDelegate::rangeChanged(QVTerminalView&, int, int) {}
