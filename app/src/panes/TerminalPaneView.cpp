/*
 * Hosts a model's terminal view inside a QML item and keeps its style, lane and presentation in
 * step with the item's properties. make runs once for each model set, after the component is
 * complete, and creates the view or takes over the existing one; later changes of properties,
 * settings or palette go through refreshHosting. The coordinator passes the view's events on to
 * the model. Because the view can move to another host, code here asks holds before it starts,
 * hides or focuses it.
 */
#include "panes/TerminalPaneView.h"

#include <QApplication>
#include <QClipboard>
#include <QQmlEngine>
#include <QStringDecoder>
#include <QTimer>

#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/QVTrace.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPalette.h"
#include "panes/TerminalPaneModel.h"

namespace {

// A name that is neither "focused" nor "hidden" counts as visible.
TerminalPaneModel::Presentation presentationFrom(const QString& name) {
    if (name == u"focused") return TerminalPaneModel::Presentation::focused;
    if (name == u"hidden") return TerminalPaneModel::Presentation::hidden;
    return TerminalPaneModel::Presentation::visible;
}

// The shortest decimal form that reads back as the same number, always with a fraction.
QString shortestNumber(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // So 13 becomes "13.0", while 1.25 and numbers with an exponent stay as they are.
    if (!text.contains(u'.') && !text.contains(u'e')) text += u".0"_qs;
    return text;
}

}  // namespace

void TerminalPaneView::Coordinator::sizeChanged(QVTerminalView&, int columns, int rows) {
    if (model) model->resize(columns, rows);
}

// The title reaches the model in a later turn of the event loop, after the view's own call has
// returned. With the model as the timer's context, the call is dropped if the model is destroyed
// first.
void TerminalPaneView::Coordinator::setTitle(QVTerminalView&, const QString& title) {
    if (model)
        QTimer::singleShot(0, model, [model = model, title] {
            if (model) model->terminalTitleChanged(title);
        });
}

void TerminalPaneView::Coordinator::send(QVTerminalView&, const QByteArray& bytes) {
    if (model) model->send(bytes);
}

void TerminalPaneView::Coordinator::bell(QVTerminalView&) { QApplication::beep(); }

void TerminalPaneView::Coordinator::clipboardCopy(QVTerminalView&, const QByteArray& content) {
    // Stateless makes a sequence cut off at the end an error, instead of something kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so the type must be spelled out
    // for hasError to know the outcome.
    const QString text = decoder(content);
    // Leaves before the clipboard is cleared, so bytes that are not UTF-8 do not cost the user its
    // present content.
    if (decoder.hasError()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

TerminalPaneView::TerminalPaneView(QQuickItem* parent) : TerminalHostView(parent) {
    connect(this, &TerminalPaneView::laneIDChanged, this, &TerminalPaneView::refreshHosting);
    connect(this, &TerminalPaneView::presentationChanged, this, &TerminalPaneView::refreshHosting);
    connect(this, &TerminalPaneView::clientChanged, this, &TerminalPaneView::startWithClient);
}

// Covers a client that arrives after make, which starts a session only if it has one already. A
// session or an earlier start error ends the matter, so a failed start is not repeated at every
// client change.
void TerminalPaneView::startWithClient() {
    if (!made_ || !model_ || !client_ || model_->session() || model_->startError()) return;
    QVTerminalView* view = model_->terminalView();
    if (view && holds(view)) model_->start(client_->core(), view->columns(), view->rows());
}

TerminalPaneView::~TerminalPaneView() { dismantle(); }

void TerminalPaneView::setModel(TerminalPaneModel* model) {
    if (model == model_) return;
    model_ = model;
    emit modelChanged();
    // Before completion the model is only stored; componentComplete then calls make.
    if (!isComponentComplete()) return;
    // Without this reset make would return at once and the new model would get no view.
    made_ = false;
    make();
}

QString TerminalPaneView::styleKey(const QString& font, double size, double spacing, bool dark) {
    return font + u'|' + shortestNumber(size) + u'|' + shortestNumber(spacing) + u'|' +
           (dark ? u"true"_qs : u"false"_qs);
}

void TerminalPaneView::componentComplete() {
    TerminalHostView::componentComplete();
    // Without an engine there are no settings or theme to ask, and apply uses its fixed values.
    if (QQmlEngine* engine = qmlEngine(this)) {
        settings_ = AppSettings::create(engine, nullptr);
        theme_ = Theme::create(engine, nullptr);
        connect(settings_, &AppSettings::preferencesChanged, this, &TerminalPaneView::refreshHosting);
        connect(theme_, &Theme::paletteChanged, this, &TerminalPaneView::refreshHosting);
    }
    make();
}

void TerminalPaneView::make() {
    if (!model_ || made_) return;
    made_ = true;
    const QVTrace::Span span = QVTrace::begin("TerminalPaneView.makeNSView");
    QVTerminalView* view = model_->terminalView();
    const bool created = view == nullptr;
    if (created) view = model_->makeTerminalView(QRectF(0, 0, 800, 600));
    coordinator_ = std::make_unique<Coordinator>(model_);
    view->setDelegate(coordinator_.get());
    apply(*view);
    adopt(view);
    model_->laneID = laneID_;
    applyPresentation(*view, true);
    // Comes last, so that the columns and rows passed on are those of the view with its font
    // applied and its host in place. An existing view is not started here.
    if (created && client_) model_->start(client_->core(), view->columns(), view->rows());
    QVTrace::end(span, [created] { return created ? u"new view"_qs : u"re-parented"_qs; });
}

void TerminalPaneView::refreshHosting() {
    if (!made_ || !model_) return;
    QVTrace::measure("TerminalPaneView.updateNSView", [&] {
        QVTerminalView* view = model_->terminalView();
        if (!view) return;
        view->setDelegate(coordinator_.get());
        apply(*view);
        adopt(view);
        // If the view is with another host, its lane and presentation are not this item's to set.
        if (!holds(view)) return;
        model_->laneID = laneID_;
        applyPresentation(*view, false);
    });
}

// Does nothing unless this item still holds the view: after a move to another host, hiding it here
// would blank the pane there.
void TerminalPaneView::dismantle() {
    if (!model_) return;
    QVTerminalView* view = model_->terminalView();
    if (!view || !holds(view)) return;
    model_->setPresentation(TerminalPaneModel::Presentation::hidden);
    // The next host finds this flag set and so asks for a redraw.
    view->suppressDisplay = true;
    if (view->hasActiveFocus()) view->setFocus(false);
    view->setParentItem(nullptr);
    // The delegate goes with this view; the next host installs its own.
    if (view->delegate() == coordinator_.get()) view->setDelegate(nullptr);
}

// The key of the last style is kept on the model, not on this item, so a view that moves between
// hosts is not styled again for the same key, such as "system|13.0|1.25|true".
void TerminalPaneView::apply(QVTerminalView& view) {
    const QString font = settings_ ? settings_->terminalFont() : u"system"_qs;
    const double size = settings_ ? settings_->terminalFontSize() : 13.0;
    const double spacing = settings_ ? settings_->terminalLineSpacing() : 1.25;
    const bool dark = theme_ ? theme_->dark() : true;
    const QString key = styleKey(font, size, spacing, dark);
    if (key == model_->appliedStyleKey) return;
    model_->appliedStyleKey = key;
    if (settings_) view.setTerminalFont(settings_->terminalNSFont());
    view.setLineSpacing(spacing);
    const QColor background = theme_ ? theme_->terminal() : QColor(0x1B1B20);
    const QColor caret = theme_ ? theme_->accent() : QColor(Qt::white);
    const QColor foreground = QColor::fromRgbF(dark ? 0.88f : 0.15f, dark ? 0.88f : 0.15f, dark ? 0.88f : 0.15f, 1.0f);
    view.setColors(foreground, background, caret, dark ? TerminalPalette::dark() : TerminalPalette::light());
}

void TerminalPaneView::focusTerminal() {
    QVTerminalView* view = model_ ? model_->terminalView() : nullptr;
    if (!view || !holds(view) || !view->isVisible()) return;
    view->forceActiveFocus(Qt::OtherFocusReason);
}

void TerminalPaneView::applyPresentation(QVTerminalView& view, bool newHost) {
    // Both earlier values are read before the lines below overwrite them; they decide on the
    // redraw and the focus.
    const bool wasSuppressed = view.suppressDisplay;
    const TerminalPaneModel::Presentation before = model_->presentation();
    const TerminalPaneModel::Presentation presentation = presentationFrom(presentation_);
    model_->setPresentation(presentation);
    view.suppressDisplay = presentation == TerminalPaneModel::Presentation::hidden;
    if (presentation == TerminalPaneModel::Presentation::hidden) {
        // A hidden terminal gives up the focus, so that typing does not go on into a pane nobody
        // sees.
        if (view.hasActiveFocus()) view.setFocus(false);
        return;
    }
    if (wasSuppressed || newHost) view.needsDisplay();
    if (presentation != TerminalPaneModel::Presentation::focused) return;
    // Focus is taken on a change only. Otherwise each refresh, say after a settings change, would
    // pull it back from wherever the user had moved it.
    if (before == TerminalPaneModel::Presentation::focused && !wasSuppressed && !newHost) return;
    // Waits for the next turn of the event loop, in which this item or the view may be gone, moved
    // or hidden; hence the guarded pointers and the repeated checks.
    QTimer::singleShot(0, this, [self = QPointer(this), view = QPointer(&view)] {
        if (!self || !view || !self->holds(view) || !self->model_) return;
        if (self->model_->presentation() != TerminalPaneModel::Presentation::focused || !view->isVisible()) return;
        view->forceActiveFocus(Qt::OtherFocusReason);
    });
}
