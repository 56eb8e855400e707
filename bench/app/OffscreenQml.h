#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QVariantMap>

#include <cstdio>

// Offscreen, software-rendered Qt Quick unless the caller's environment says otherwise;
// call before the application object exists.
inline void useOffscreenQuick() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
}

// Shows one of the application's QML files, sized to the view, with its required properties;
// false (and the errors on standard error) when it did not load.
inline bool showQml(QQuickView& view, const QString& file, const QVariantMap& properties, QSize size) {
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties(properties);
    view.resize(size);
    view.setSource(QUrl(QStringLiteral("qrc:/Ormiva/") + file));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    view.show();
    view.grabWindow();
    return true;
}
