#include "sessions/ComposerInsertion.h"

ComposerInsertion& ComposerInsertion::shared() {
    static ComposerInsertion registry;
    return registry;
}

void ComposerInsertion::registerTextView(QQuickItem* textView, const QString& laneId) {
    m_views.removeIf([](const auto& entry) { return entry.value().isNull(); });
    m_views.insert(laneId, textView);
}

QQuickItem* ComposerInsertion::textView(const QString& laneId) const {
    return m_views.value(laneId);
}
