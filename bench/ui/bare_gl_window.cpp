// The smallest window a Qt OpenGL program can open: a QMainWindow whose central widget is a
// QOpenGLWidget that clears to a colour. It prints how long after process start its first
// frame was painted and quits, as the yardstick for the modeler's own start-up.
#include "services/ProcessClock.h"
#include "viewport/SurfaceFormat.h"

#include <QApplication>
#include <QMainWindow>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <cstdio>

namespace {

class ClearWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(0.071f, 0.082f, 0.102f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!m_reported) {
            m_reported = true;
            std::printf("first frame painted %lld ms after process start\n",
                        static_cast<long long>(kr::millisecondsSinceProcessStart()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char **argv)
{
    // The same surface request as the modeler's viewport.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new ClearWidget);
    window.resize(1600, 960);
    window.show();
    return app.exec();
}
