/*
 * Shows a model's web view by re-parenting it into this item, so a page survives the replacement
 * of its host. Setting a model or completing the component leads to make, which fetches the view;
 * later model changes arrive at update, which tries to adopt it again. The sequence number taken
 * at construction settles which of two hosts keeps the view.
 */
#include "panes/BrowserHostView.h"

#include <QQmlEngine>

#include "foundation/QVTrace.h"
#include "panes/BrowserPaneModel.h"
#include "panes/PaneHostSequence.h"

BrowserHostView::BrowserHostView(QQuickItem* parent) : QQuickItem(parent), seq_(PaneHostSequence::next()) {}

void BrowserHostView::setModel(BrowserPaneModel* model) {
    if (model_ == model) return;
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    made_ = false;
    if (model_) connect(model_, &BrowserPaneModel::changed, this, &BrowserHostView::update);
    emit modelChanged();
    if (isComponentComplete()) make();
}

void BrowserHostView::componentComplete() {
    QQuickItem::componentComplete();
    make();
}

void BrowserHostView::make() {
    QQmlEngine* engine = qmlEngine(this);
    // made_ is set only past this check, so a call that comes before the model or engine is there
    // can be repeated.
    if (made_ || !model_ || !engine) return;
    made_ = true;
    const QVTrace::Span span = QVTrace::begin("BrowserPaneView.makeNSView");
    const bool existed = model_->webView() != nullptr;
    adopt(existed ? model_->webView() : model_->makeWebView(engine));
    QVTrace::end(span, [existed] { return existed ? QStringLiteral("re-parented") : QStringLiteral("new view"); });
}

void BrowserHostView::update() {
    const QVTrace::Span span = QVTrace::begin("BrowserPaneView.updateNSView");
    if (model_ && model_->webView()) adopt(model_->webView());
    QVTrace::end(span);
}

void BrowserHostView::adopt(QQuickItem* web) {
    if (!web || web->parentItem() == this) return;
    // Hosts of one model all hear its changes; without this test they would pull the view back and
    // forth. Host 5 leaves a view held by host 7 alone.
    if (const auto* holder = qobject_cast<BrowserHostView*>(web->parentItem()); holder && holder->seq() > seq_) return;
    web_ = web;
    web->setParentItem(this);
    fit();
}

void BrowserHostView::fit() {
    // web_ may still point at a view that another host has since taken, and its size is then that
    // host's to set.
    if (!web_ || web_->parentItem() != this) return;
    if (web_->position() != QPointF() || web_->size() != size()) {
        web_->setPosition(QPointF());
        web_->setSize(size());
    }
}

void BrowserHostView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    fit();
}
