/*
 * Puts a real viewport on screen for pixel tests and reads colours back from its framebuffer. Both
 * grab overloads go through show(), which waits for exposure and drains the queued events before
 * the first frame is taken. colourAt then projects a world point with the camera the viewport
 * holds at that moment, so an image must be probed before another camera is set. The free
 * functions supply the camera, the reference colour, the colour metric and a mesh to compare
 * against.
 */
#include "ViewportFixture.h"

#include "viewport/SurfaceFormat.h"

#include <QSurfaceFormat>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace kr::test {

// The GL driver is unloaded when the display closes, before LeakSanitizer looks: its own
// leaks then show no module name and the suppressions for it cannot match. Pinning the
// driver's modules keeps their names in the report.
void keepGlDriverLoaded()
{
    std::vector<std::string> paths;
    // A lambda without captures converts to the C callback pointer, so the vector reaches it
    // through the void pointer.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find("_dri.so") != std::string::npos
                || path.find("libgallium") != std::string::npos
                || path.find("libLLVM") != std::string::npos
                || path.find("libGLX_mesa") != std::string::npos)
                static_cast<std::vector<std::string> *>(data)->push_back(path);
            // Zero continues the walk; any other value would end it at this module.
            return 0;
        },
        &paths);
    // RTLD_NOLOAD maps nothing new, it only finds modules that are already loaded; RTLD_NODELETE
    // then marks them to stay mapped after their last dlclose.
    for (const std::string &path : paths)
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}


void prepareGlApplication()
{
    setDefaultSurfaceFormat();
}

ViewportWindow::ViewportWindow(Scene *scene, const QSize &size)
    : m_viewport(std::make_unique<Viewport>(scene, nullptr))
{
    // Qt holds resize() to the widget's minimum size, so the minimum is cleared first to let small
    // test sizes through.
    m_viewport->setMinimumSize(0, 0);
    m_viewport->resize(size);
}

ViewportWindow::ViewportWindow(std::unique_ptr<Viewport> viewport, const QSize &size)
    : m_viewport(std::move(viewport))
{
    m_viewport->setMinimumSize(0, 0);
    m_viewport->resize(size);
}

ViewportWindow::~ViewportWindow() = default;

bool ViewportWindow::show()
{
    if (m_shown)
        return true;
    m_viewport->show();
    if (!QTest::qWaitForWindowExposed(m_viewport.get()))
        return false;
    keepGlDriverLoaded();
    // The first show schedules a zero-delay frameAll.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Set only after a successful exposure, so a failed attempt is tried again by the next call.
    m_shown = true;
    return true;
}

QImage ViewportWindow::grab(const Camera &camera)
{
    // Must come before setCamera: the framing queued by the first show would otherwise replace
    // this camera.
    show();
    m_viewport->setCamera(camera);
    return grab();
}

QImage ViewportWindow::grab()
{
    show();
    QImage image = m_viewport->grabFramebuffer();
    // KR_DUMP_DIR keeps every grabbed frame for a look when a pixel test fails.
    static int counter = 0;
    const QByteArray dir = qgetenv("KR_DUMP_DIR");
    if (!dir.isEmpty())
        image.save(QStringLiteral("%1/%2-%3.png")
                       .arg(QString::fromLocal8Bit(dir), QTest::currentTestFunction())
                       .arg(counter++));
    return image;
}

QColor ViewportWindow::colourAt(const QImage &image, const Vec3 &world) const
{
    QPointF p;
    if (!m_viewport->camera().projectToScreen(world, m_viewport->size(), p))
        return QColor();
    // Image pixels per widget pixel: a 1280-wide image of a 640-wide view gives 2, so x = 100.4
    // reads column 200.
    const double scale = m_viewport->width() > 0 ? double(image.width()) / m_viewport->width() : 1;
    // floor sends -0.4 to -1, which the range check rejects; a plain cast would give column 0.
    const int x = int(std::floor(p.x() * scale));
    const int y = int(std::floor(p.y() * scale));
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return QColor();
    return image.pixelColor(x, y);
}

Camera frontCamera(const Vec3 &target, float distance)
{
    Camera c;
    c.target = target;
    c.distance = distance;
    c.yawDegrees = 0.0f;
    c.pitchDegrees = 0.0f;
    return c;
}

QColor clearColour()
{
    // Rounds to (18, 21, 26).
    return QColor(qRound(0.071 * 255), qRound(0.082 * 255), qRound(0.102 * 255));
}

int colourDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

Mesh cube()
{
    Mesh m;
    m.positions = {Vec3(-1, -1, -1), Vec3(1, -1, -1), Vec3(1, 1, -1), Vec3(-1, 1, -1),
                   Vec3(-1, -1, 1),  Vec3(1, -1, 1),  Vec3(1, 1, 1),  Vec3(-1, 1, 1)};
    // Each face is wound counter-clockwise seen from outside: here 0 to 3 to 2 turns so that the
    // normal points to -Z. The order is z = -1, z = +1, y = -1, y = +1, x = -1, x = +1.
    addFace(m, {0, 3, 2, 1}, 0);
    addFace(m, {4, 5, 6, 7}, 0);
    addFace(m, {0, 1, 5, 4}, 0);
    addFace(m, {3, 7, 6, 2}, 0);
    addFace(m, {0, 4, 7, 3}, 0);
    addFace(m, {1, 2, 6, 5}, 0);
    m.recomputeNormals();
    return m;
}

} // namespace kr::test
