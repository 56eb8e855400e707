/*
 * Lets a caller without a window start a terminal, type into it and read its screen, with a
 * refusal returned as a value that holds an HTTP status. startForAPI makes the view and session
 * the others rely on. apiInput needs a session that has not exited, while apiScreen needs only the
 * view.
 */
#include "bridge/CoreProxies.h"
#include "panes/APITerminalDelegate.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"

// The local API's side of a terminal: start it without a window, type into it, read its screen.

std::optional<TerminalAPIFailure> TerminalPaneModel::startForAPI(const std::shared_ptr<Core>& core) {
    // A view that already exists keeps its delegate; only a view made here gets the API's.
    if (!terminalView_) {
        QVTerminalView* view = makeTerminalView(QRectF(0, 0, 800, 600));
        apiDelegate_ = std::make_unique<APITerminalDelegate>(this);
        view->setDelegate(apiDelegate_.get());
    }
    // start returns nothing, so the session tells whether it worked.
    start(core, terminalView_->columns(), terminalView_->rows());
    if (session_) return std::nullopt;
    return TerminalAPIFailure{500, QStringLiteral("terminal_start"),
                              startError_.value_or(u"Could not start terminal."_qs)};
}

std::optional<TerminalAPIFailure> TerminalPaneModel::apiInput(const QByteArray& bytes) {
    if (!session_ || exitCode_)
        return TerminalAPIFailure{409, QStringLiteral("exited"), QStringLiteral("The terminal is not running.")};
    inputWriter_.write(session_, bytes);
    noteFirstInput();
    return std::nullopt;
}

std::variant<QVariantMap, TerminalAPIFailure> TerminalPaneModel::apiScreen() {
    if (!terminalView_)
        return TerminalAPIFailure{409, QStringLiteral("starting"), QStringLiteral("The terminal screen is not ready.")};
    // Feeds everything still pending first, so the rows read below include output that was waiting
    // for its turn.
    flush();
    TerminalScreen& screen = terminalView_->screen();
    QStringList lines;
    for (int row = 0; row < screen.rows(); ++row) {
        const auto line = screen.screenLine(row);
        if (!line)
            return TerminalAPIFailure{409, QStringLiteral("screen_unavailable"),
                                      QStringLiteral("The terminal buffer is not ready.")};
        QString text = line->text();
        // Replaced one for one, so the text after an empty cell keeps its column.
        text.replace(QChar(0), QChar(u' '));
        lines << text;
    }
    return QVariantMap{{QStringLiteral("cols"), screen.columns()},
                       {QStringLiteral("rows"), screen.rows()},
                       {QStringLiteral("lines"), lines}};
}
