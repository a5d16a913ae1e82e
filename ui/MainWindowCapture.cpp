// Screenshots for build verification: the window or the whole primary screen is saved as PNG
// after a delay, the result is logged, and the application quits.
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace kr {

namespace {

// Returns false both for a null pixmap and for a failed write. The folder is created first because
// QPixmap::save() does not make missing directories.
bool savePixmap(const QPixmap &pixmap, const QString &path)
{
    if (pixmap.isNull())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return pixmap.save(path, "PNG");
}

} // namespace

void MainWindow::scheduleCapture(const QString &path, int delayMs)
{
    if (path.isEmpty())
        return;
    capturePath = path;
    // Two timers run in turn: the window is restored and raised after delayMs, then grabbed 320 ms
    // later, once the event loop has had time to show it. With delayMs 1000 the grab comes at
    // about 1320 ms. Both use this window as context, so neither fires after it is destroyed.
    QTimer::singleShot(delayMs, this, [this] {
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        QTimer::singleShot(320, this, [this] {
            QPixmap pixmap;
            QScreen *screen = windowHandle() ? windowHandle()->screen()
                                             : QGuiApplication::primaryScreen();
            if (screen)
                pixmap = screen->grabWindow(winId());
            // Falls back to rendering the widget itself when there is no screen or the screen grab
            // gives nothing.
            if (pixmap.isNull())
                pixmap = grab();
            finishCapture(capturePath, savePixmap(pixmap, capturePath));
        });
    });
}

void MainWindow::finishCapture(const QString &path, bool saved)
{
    // The named byte array keeps constData() valid for both log calls.
    const QByteArray name = path.toLocal8Bit();
    qInfo("CAPTURE_SAVED %s %s", saved ? "OK" : "FAILED", name.constData());
    if (!saved)
        qWarning("Korvantis capture failed: %s", name.constData());
    close();
    QCoreApplication::quit();
}

void MainWindow::scheduleScreenCapture(const QString &path, int delayMs)
{
    if (path.isEmpty())
        return;
    screenCapturePath = path;
    QTimer::singleShot(delayMs, this, [this] {
        QPixmap pixmap;
        // Window id 0 stands for the whole screen. Without a primary screen the pixmap stays null
        // and the capture is logged as FAILED.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            pixmap = screen->grabWindow(0);
        const bool saved = savePixmap(pixmap, screenCapturePath);
        const QByteArray name = screenCapturePath.toLocal8Bit();
        qInfo("SCREEN_CAPTURE_SAVED %s %s", saved ? "OK" : "FAILED", name.constData());
        close();
        QCoreApplication::quit();
    });
}

} // namespace kr
