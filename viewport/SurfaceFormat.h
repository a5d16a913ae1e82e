// The OpenGL surface every window of the program asks for: 3.3 core, 24-bit depth, 8-bit
// stencil, 4 samples, double-buffered, desktop OpenGL. Call it before the application object
// exists; afterwards Qt ignores both settings.
#pragma once

#include <QCoreApplication>
#include <QSurfaceFormat>

namespace kr {

inline void setDefaultSurfaceFormat()
{
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(4);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    QSurfaceFormat::setDefaultFormat(format);
}

} // namespace kr
