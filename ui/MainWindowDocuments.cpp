// Document workflows: new, open with the backup fallback, save, save as, recent files, the
// unsaved-changes prompt and the shutdown sequence.
#include "ui/MainWindow.h"

#include <QCloseEvent>

namespace kr {

bool MainWindow::maybeSave() { return true; }

void MainWindow::newEmptyScene() { notAvailableYet(QStringLiteral("新建空场景")); }

bool MainWindow::openScene()
{
    notAvailableYet(QStringLiteral("打开场景"));
    return false;
}

bool MainWindow::openSceneFile(const QString &, QString *) { return false; }

bool MainWindow::saveScene()
{
    notAvailableYet(QStringLiteral("保存场景"));
    return false;
}

bool MainWindow::saveSceneAs()
{
    notAvailableYet(QStringLiteral("场景另存为"));
    return false;
}

bool MainWindow::saveSceneTo(const QString &, QString *) { return false; }

void MainWindow::setCurrentFile(const QString &path)
{
    currentFile = path;
    updateTitle();
}

void MainWindow::refreshRecentMenu() {}

void MainWindow::recordHistory(const QString &, const QString &, bool, qint64, const QString &,
                               const QString &)
{
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    settings.setWindowGeometry(saveGeometry());
    settings.setWindowState(saveState());
    event->accept();
}

} // namespace kr
