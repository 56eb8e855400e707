/*
 * Turns on application-wide OpenGL context sharing and selects OpenGL for Qt Quick unless OpenGL
 * or Vulkan is already the graphics API.
 */
#include "foundation/WebEngineSharing.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

void WebEngineSharing::prepare() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGLRhi && api != QSGRendererInterface::VulkanRhi)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
}
