#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

// Soft rounded backgrounds behind the code spans of an inline text: an
// invisible copy of the same document, laid out at the same width, in which
// only code spans have an opaque background, is blurred and thresholded and
// painted in `fill`. The text layout places the shapes, so they follow the
// words through every line break. Takes no input.
class InlineCodeBackground : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY fillChanged)

public:
    explicit InlineCodeBackground(QQuickItem* parent = nullptr);

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    QColor fill() const { return fill_; }
    void setFill(const QColor& fill);

    void paint(QPainter* painter) override;

    // The mask's alpha blurred with a Gaussian of `radius` pixels, then every
    // pixel at least half opaque painted in `fill`, every other transparent.
    static QImage thresholdedBlur(const QImage& mask, qreal radius, const QColor& fill);

signals:
    void documentChanged();
    void fillChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    // Renders the shapes on the main thread; paint() only draws them.
    void updatePolish() override;

private:
    QPointer<QQuickTextDocument> document_;
    QMetaObject::Connection contentsConnection_;
    QColor fill_;
    QImage shapes_;
};
