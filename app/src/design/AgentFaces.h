#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "agents/Agent.h"

// The rules of an agent's face: titles, the size variants and what the face picker lists.
class AgentFaces : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Size 40 exactly is the large face; every other size the small one.
    static constexpr qreal kLargeSize = 40;

    Q_INVOKABLE static QString title(const QString& face);
    Q_INVOKABLE static bool isLarge(qreal size) { return size == kLargeSize; }
    Q_INVOKABLE static qreal symbolSize(qreal size) { return isLarge(size) ? 16 : 12; }
    Q_INVOKABLE static QString accessibilityLabel(const Agent& agent);
    // Every face in picker order.
    Q_INVOKABLE static QStringList allFaces();
};
