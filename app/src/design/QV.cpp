/*
 * Sets up the font and motion tokens and hands one shared instance to QML. The QV constructor
 * records itself in currentTokens, and create() returns that instance when QML first asks for the
 * singleton. A QV tied to the desktop settings therefore has to be built before then: the fallback
 * made by create() has no desktop, so its reduced() stays false.
 */
#include "design/QV.h"

#include <QFontDatabase>
#include <QQmlEngine>

#include "design/DesktopAppearance.h"
#include "design/SoftwareRendering.h"
#include "foundation/DesignFont.h"

namespace {

QFont family(const QString& preferred, QFontDatabase::SystemFont fallback) {
    // The name is looked up first because QFont accepts a family that isn't installed and silently
    // substitutes another, which would bypass the fallback chosen here.
    if (QFontDatabase::families().contains(preferred)) return QFont(preferred);
    return QFontDatabase::systemFont(fallback);
}

QPointer<QV> currentTokens;

}  // namespace

QVFont::QVFont(QObject* parent) : QObject(parent) {
    const QFont text = family(QStringLiteral("Inter"), QFontDatabase::GeneralFont);
    const QFont mono = family(QStringLiteral("JetBrains Mono"), QFontDatabase::FixedFont);
    title_ = designFont(text, 18, QFont::DemiBold);
    heading_ = designFont(text, 14, QFont::DemiBold);
    body_ = designFont(text, 12.5, QFont::Normal);
    bodySemibold_ = designFont(text, 12.5, QFont::DemiBold);
    bodyMedium_ = designFont(text, 12.5, QFont::Medium);
    label_ = designFont(text, 11.5, QFont::Medium);
    caption_ = designFont(text, 11, QFont::Normal);
    section_ = designFont(text, 11, QFont::DemiBold);
    badge_ = designFont(text, 10, QFont::Medium);
    mono_ = designFont(mono, 12, QFont::Normal);
    monoSmall_ = designFont(mono, 11, QFont::Normal);
    transcript_ = designFont(text, 15.5, QFont::Normal);
    transcriptCompact_ = designFont(text, 15, QFont::Normal);
    transcriptCode_ = designFont(mono, 13, QFont::Normal);
    transcriptMuted_ = designFont(text, 13.5, QFont::Normal);
    payload_ = designFont(mono, 11, QFont::Normal);
    icon_ = designFont(text, 11, QFont::Medium);
    iconSmall_ = designFont(text, 9, QFont::Bold);
}

QVCurve::QVCurve(int duration, QEasingCurve::Type easing, QObject* parent)
    : QObject(parent), duration_(duration), easing_(easing) {}

// softwareRendering() keeps its first answer for the whole process, so the graphics API must be
// settled before the first QVMotion is built.
QVMotion::QVMotion(DesktopAppearance* desktop, QObject* parent)
    : QObject(parent), fast_(new QVCurve(120, QEasingCurve::OutQuad, this)),
      normal_(new QVCurve(180, QEasingCurve::OutQuad, this)), desktop_(desktop), processorDrawn_(softwareRendering()) {
    if (desktop) connect(desktop, &DesktopAppearance::changed, this, &QVMotion::reducedChanged);
}

bool QVMotion::reduced() const { return desktop_ && desktop_->reduceMotion(); }

bool QVMotion::endlessMotion() const { return !reduced() && !processorDrawn_; }

void QVMotion::setProcessorDrawn(bool drawn) {
    if (drawn == processorDrawn_) return;
    processorDrawn_ = drawn;
    // endlessMotion shares this notifier, so its bindings are evaluated again although reduced()
    // itself has not changed.
    emit reducedChanged();
}

QV::QV(DesktopAppearance* desktop, QObject* parent)
    : QObject(parent), font_(new QVFont(this)), motion_(new QVMotion(desktop, this)) {
    currentTokens = this;
}

QV::~QV() = default;

QV* QV::create(QQmlEngine* engine, QJSEngine*) {
    QV* tokens = currentTokens ? currentTokens.data() : new QV(nullptr, engine);
    // Keeps the QML engine from deleting an instance that C++ owns; the fallback is freed with the
    // engine, its parent.
    QJSEngine::setObjectOwnership(tokens, QJSEngine::CppOwnership);
    return tokens;
}
