/*
 * Changes to the document, its contents, the fill or the item's size just ask for a polish, so
 * several changes before a frame cost one rebuild. The rebuild draws a recoloured clone of the
 * document into an image at device resolution, turns that image into flat shapes by blurring and
 * cutting at half opacity, and keeps the result in shapes_. Painting then stretches the kept image
 * over the item and does no text layout.
 */
#include "markdown/InlineCodeBackground.h"

#include "markdown/StyledTextWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// One box blur pass along rows (or columns, through `stride`) with a running sum.
void boxBlur(std::vector<float>& data, int lines, int length, int step, int stride, int radius) {
    // The values are read from this copy because the pass writes its results over its input while
    // the window still needs the old values behind it.
    std::vector<float> line(static_cast<size_t>(length));
    const float scale = 1.0f / float(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        float* base = data.data() + size_t(l) * size_t(stride);
        for (int i = 0; i < length; ++i) line[size_t(i)] = base[size_t(i) * size_t(step)];
        float sum = 0;
        // Samples outside the line count as zero, so opacity fades towards the image's edges. With
        // radius 1, the values 0 0 1 0 become 0, 1/3, 1/3, 1/3.
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[size_t(i)] : 0.0f;
        for (int i = 0; i < length; ++i) {
            base[size_t(i) * size_t(step)] = sum * scale;
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < length ? line[size_t(in)] : 0.0f) - (out >= 0 ? line[size_t(out)] : 0.0f);
        }
    }
}

}  // namespace

InlineCodeBackground::InlineCodeBackground(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void InlineCodeBackground::setDocument(QQuickTextDocument* document) {
    if (document == document_) return;
    // Without this the previous document's edits would go on requesting polishes here.
    disconnect(contentsConnection_);
    document_ = document;
    if (document) {
        contentsConnection_ =
            connect(document->textDocument(), &QTextDocument::contentsChanged, this, [this] { polish(); });
    }
    emit documentChanged();
    polish();
}

void InlineCodeBackground::setFill(const QColor& fill) {
    if (fill == fill_) return;
    fill_ = fill;
    emit fillChanged();
    polish();
}

void InlineCodeBackground::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

void InlineCodeBackground::paint(QPainter* painter) { painter->drawImage(QRectF(0, 0, width(), height()), shapes_); }

void InlineCodeBackground::updatePolish() {
    // Dropping the old image first means that a missing document or an empty size leaves nothing
    // painted.
    shapes_ = QImage();
    update();
    if (!document_ || width() <= 0 || height() <= 0) return;
    const QTextDocument* visible = document_->textDocument();
    // The formats are changed on a clone, since the visible document must keep its own colours and
    // links. Font, text option, margin and width decide where lines break, so they are set to the
    // visible document's values.
    std::unique_ptr<QTextDocument> mask(visible->clone());
    mask->setDefaultFont(visible->defaultFont());
    mask->setDefaultTextOption(visible->defaultTextOption());
    mask->setDocumentMargin(visible->documentMargin());
    mask->setTextWidth(visible->textWidth());

    // Same fonts, so the same line breaks; only code spans leave a mark.
    struct Span {
        int position;
        int length;
        QTextCharFormat format;
    };
    // The spans are collected before any is changed, because setting a format can split or merge
    // the fragments being walked. The stored positions stay valid, as formatting adds and removes
    // no characters.
    std::vector<Span> spans;
    for (QTextBlock block = mask->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            const bool code = format.boolProperty(StyledTextWriter::CodeSpanProperty);
            format.setForeground(QColor(Qt::transparent));
            format.setAnchor(false);
            format.clearProperty(QTextFormat::AnchorHref);
            format.setBackground(code ? QColor(Qt::white) : QColor(Qt::transparent));
            spans.push_back(Span{fragment.position(), fragment.length(), format});
        }
    }
    QTextCursor cursor(mask.get());
    for (const Span& span : spans) {
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(span.format);
    }

    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounding up keeps a partly covered last pixel: a width of 100.5 at ratio 1.5 is 150.75, so
    // 151 pixels.
    QImage image(QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised memory, and stray alpha would show up as shapes.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is read below.
        QPainter layer(&image);
        layer.scale(ratio, ratio);
        mask->drawContents(&layer);
    }
    // The blur works in device pixels, so the 4 is scaled: at ratio 2 it is 8, and the corners
    // look equally round on every screen.
    shapes_ = thresholdedBlur(image, 4 * ratio, fill_);
    shapes_.setDevicePixelRatio(ratio);
}

QImage InlineCodeBackground::thresholdedBlur(const QImage& mask, qreal radius, const QColor& fill) {
    const QImage source = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(row[x])) / 255.0f;
    }
    // Three box passes each way approximate a Gaussian whose deviation is `radius`.
    const int box = std::max(1, int(std::lround((std::sqrt(4.0 * radius * radius + 1.0) - 1.0) / 2.0)));
    // Three passes of half width b have the variance ((2b + 1)² - 1) / 4. Setting that equal to
    // radius² gives the formula for `box`: radius 4 gives 3.53, rounded to 4.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, h, w, 1, w, box);
        // For columns the two distances swap: neighbours are w values apart, and the next column
        // starts one value on.
        boxBlur(alpha, w, h, w, 1, box);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    const QRgb on = fill.rgba();
    const QRgb painted = qPremultiply(on);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        // A long straight edge blurs to about one half and so stays in place, while a right-angled
        // corner blurs to about a quarter and is cut off round.
        for (int x = 0; x < w; ++x) row[x] = alpha[size_t(y) * size_t(w) + size_t(x)] >= 0.5f ? painted : 0;
    }
    return result;
}
