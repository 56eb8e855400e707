/*
 * Decides from Qt Quick's own settings where it can, and only for OpenGL creates a throwaway
 * context to read the renderer's name.
 */
#include "design/SoftwareRendering.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

bool find() {
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software") ||
        QQuickWindow::graphicsApi() == QSGRendererInterface::Software)
        return true;
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return false;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    // Without a working context there is no name to judge, so the answer is false.
    if (!context.create() || !context.makeCurrent(&surface)) return false;
    const QByteArray renderer =
        QByteArray(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER))).toLower();
    context.doneCurrent();
    for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"})
        if (renderer.contains(rasteriser)) return true;
    return false;
}

}  // namespace

bool softwareRendering() {
    // The static keeps the first answer, so a graphics API chosen later has no effect on it.
    static const bool software = find();
    return software;
}
