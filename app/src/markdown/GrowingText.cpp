/*
 * Emits just the text from `from` on, as a view into a local that ends with grew().
 */
#include "markdown/GrowingText.h"

#include <algorithm>

GrowingText::GrowingText(std::function<QString()> text, QObject* parent) : QObject(parent), text_(std::move(text)) {}

void GrowingText::grew(qsizetype from) {
    const QString whole = text_();
    emit appended(QStringView(whole).sliced(std::min(from, whole.size())));
}
