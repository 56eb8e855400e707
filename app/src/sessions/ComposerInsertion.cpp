#include "sessions/ComposerInsertion.h"

ComposerInsertion& ComposerInsertion::shared() {
    static ComposerInsertion registry;
    return registry;
}

void ComposerInsertion::registerTextView(QQuickItem* textView, const QString& laneId) {
    views_.removeIf([](const auto& entry) { return entry.value().isNull(); });
    views_.insert(laneId, textView);
}

QQuickItem* ComposerInsertion::textView(const QString& laneId) const { return views_.value(laneId); }
