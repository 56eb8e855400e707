#pragma once

#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class DesktopAppearance;
class QJSEngine;
class QQmlEngine;

// The 18 named fonts of the design, in Inter and JetBrains Mono where installed,
// else the system's own faces.
class QVFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read through QV.Font")
    Q_PROPERTY(QFont title MEMBER title_ CONSTANT)
    Q_PROPERTY(QFont heading MEMBER heading_ CONSTANT)
    Q_PROPERTY(QFont body MEMBER body_ CONSTANT)
    Q_PROPERTY(QFont bodySemibold MEMBER bodySemibold_ CONSTANT)
    Q_PROPERTY(QFont bodyMedium MEMBER bodyMedium_ CONSTANT)
    Q_PROPERTY(QFont label MEMBER label_ CONSTANT)
    Q_PROPERTY(QFont caption MEMBER caption_ CONSTANT)
    Q_PROPERTY(QFont section MEMBER section_ CONSTANT)
    Q_PROPERTY(QFont badge MEMBER badge_ CONSTANT)
    Q_PROPERTY(QFont mono MEMBER mono_ CONSTANT)
    Q_PROPERTY(QFont monoSmall MEMBER monoSmall_ CONSTANT)
    Q_PROPERTY(QFont transcript MEMBER transcript_ CONSTANT)
    Q_PROPERTY(QFont transcriptCompact MEMBER transcriptCompact_ CONSTANT)
    Q_PROPERTY(QFont transcriptCode MEMBER transcriptCode_ CONSTANT)
    Q_PROPERTY(QFont transcriptMuted MEMBER transcriptMuted_ CONSTANT)
    Q_PROPERTY(QFont payload MEMBER payload_ CONSTANT)
    Q_PROPERTY(QFont icon MEMBER icon_ CONSTANT)
    Q_PROPERTY(QFont iconSmall MEMBER iconSmall_ CONSTANT)

public:
    explicit QVFont(QObject* parent = nullptr);

    QFont title() const { return title_; }
    QFont heading() const { return heading_; }
    QFont body() const { return body_; }
    QFont bodySemibold() const { return bodySemibold_; }
    QFont bodyMedium() const { return bodyMedium_; }
    QFont label() const { return label_; }
    QFont caption() const { return caption_; }
    QFont section() const { return section_; }
    QFont badge() const { return badge_; }
    QFont mono() const { return mono_; }
    QFont monoSmall() const { return monoSmall_; }
    QFont transcript() const { return transcript_; }
    QFont transcriptCompact() const { return transcriptCompact_; }
    QFont transcriptCode() const { return transcriptCode_; }
    QFont transcriptMuted() const { return transcriptMuted_; }
    QFont payload() const { return payload_; }
    QFont icon() const { return icon_; }
    QFont iconSmall() const { return iconSmall_; }

private:
    QFont title_;
    QFont heading_;
    QFont body_;
    QFont bodySemibold_;
    QFont bodyMedium_;
    QFont label_;
    QFont caption_;
    QFont section_;
    QFont badge_;
    QFont mono_;
    QFont monoSmall_;
    QFont transcript_;
    QFont transcriptCompact_;
    QFont transcriptCode_;
    QFont transcriptMuted_;
    QFont payload_;
    QFont icon_;
    QFont iconSmall_;
};

// One animation curve: its duration in milliseconds and its easing.
class QVCurve : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read through QV.Motion")
    Q_PROPERTY(int duration MEMBER duration_ CONSTANT)
    Q_PROPERTY(QEasingCurve::Type easing MEMBER easing_ CONSTANT)
public:
    QVCurve(int duration, QEasingCurve::Type easing, QObject* parent);
    int duration() const { return duration_; }
    QEasingCurve::Type easing() const { return easing_; }

private:
    int duration_;
    QEasingCurve::Type easing_;
};

// The animation tokens, and whether motion is to be reduced (the desktop's animation setting).
class QVMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read through QV.Motion")
    Q_PROPERTY(QVCurve* fast READ fast CONSTANT)
    Q_PROPERTY(QVCurve* normal READ normal CONSTANT)
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)
    // Whether an endless motion (a pulse) may run: not with reduced motion, nor where the
    // processor draws the frames, where it would cost a whole frame many times a second.
    Q_PROPERTY(bool endlessMotion READ endlessMotion NOTIFY reducedChanged)
public:
    explicit QVMotion(DesktopAppearance* desktop, QObject* parent = nullptr);
    QVCurve* fast() const { return fast_; }
    QVCurve* normal() const { return normal_; }
    bool reduced() const;
    bool endlessMotion() const;
    // Whether the processor draws the frames: found once at start; a test sets it to see
    // both cases under its one renderer.
    bool processorDrawn() const { return processorDrawn_; }
    void setProcessorDrawn(bool drawn);

signals:
    void reducedChanged();

private:
    QVCurve* fast_;
    QVCurve* normal_;
    QPointer<DesktopAppearance> desktop_;
    bool processorDrawn_;
};

// The design tokens as the QML singleton QV: QV.Font.<token>, QV.Motion.<token>.
class QV : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVFont* Font READ font CONSTANT)
    Q_PROPERTY(QVMotion* Motion READ motion CONSTANT)
public:
    explicit QV(DesktopAppearance* desktop, QObject* parent = nullptr);
    ~QV() override;
    static QV* create(QQmlEngine* engine, QJSEngine*);

    QVFont* font() const { return font_; }
    QVMotion* motion() const { return motion_; }

private:
    QVFont* font_;
    QVMotion* motion_;
};
