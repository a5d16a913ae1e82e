// Window fixture for viewport tests under Xvfb: shows a real Viewport (llvmpipe GL) on a given
// scene, sets a camera, grabs the framebuffer and probes it at world points through the
// camera's own projection, so a test says "the object's centre is the material colour".
#pragma once

#include "viewport/Viewport.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSize>

#include <memory>

namespace kr {
class Scene;
}

namespace kr::test {

// 3.3 core, depth 24, stencil 8, 4 samples, desktop GL. Call before the QApplication exists.
void prepareGlApplication();
// Keeps the GL driver's modules loaded until the process ends, so that LeakSanitizer can name
// (and the suppressions match) the driver's own allocations. Call it while a GL context exists
// or has existed, before the application object goes.
void keepGlDriverLoaded();

class ViewportWindow
{
public:
    explicit ViewportWindow(Scene *scene, const QSize &size = QSize(640, 480));
    // Shows a given view (a subclass, for instance).
    ViewportWindow(std::unique_ptr<Viewport> viewport, const QSize &size);
    ~ViewportWindow();

    Viewport &viewport() { return *m_viewport; }
    // Shows the window (once) and lets the first-show framing run.
    bool show();
    // Paints with the given camera and returns the framebuffer.
    QImage grab(const Camera &camera);
    QImage grab();
    // The pixel under a world point (at the image's own device pixel ratio); an invalid colour
    // when the point does not project inside the image.
    QColor colourAt(const QImage &image, const Vec3 &world) const;

private:
    std::unique_ptr<Viewport> m_viewport;
    bool m_shown = false;
};

// A camera looking straight down -Z at `target` from `distance`.
Camera frontCamera(const Vec3 &target, float distance);
// The cube with corners at ±1, outward faces and vertex normals; its vertex numbers are fixed
// (0–3 at z = −1, 4–7 at z = +1, counter-clockwise from (−1, −1)), so tests can name corners.
Mesh cube();
// The viewport's clear colour as 8-bit RGB.
QColor clearColour();
// Largest per-channel difference.
int colourDistance(const QColor &a, const QColor &b);

} // namespace kr::test

// main() for GL tests: the surface format must be fixed before QApplication.
#define KR_GL_TEST_MAIN(TestObject)                                                            \
    int main(int argc, char **argv)                                                            \
    {                                                                                          \
        kr::test::prepareGlApplication();                                                      \
        QApplication app(argc, argv);                                                          \
        TestObject tc;                                                                         \
        return QTest::qExec(&tc, argc, argv);                                                  \
    }
