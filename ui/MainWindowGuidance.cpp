// Guidance: the history panel, log viewer and settings dialog, the welcome overlay and the
// tutorial card.
#include "ui/MainWindow.h"

namespace kr {

void MainWindow::showLogViewer() { notAvailableYet(QStringLiteral("查看运行日志")); }

void MainWindow::openSettings() { notAvailableYet(QStringLiteral("首选项")); }

void MainWindow::refreshHistoryPanel() {}

void MainWindow::updateWelcomeOverlay() {}

void MainWindow::openTutorial() { notAvailableYet(QStringLiteral("新手教程")); }

void MainWindow::closeTutorial() {}

void MainWindow::tutorialNext() {}

void MainWindow::tutorialPrevious() {}

void MainWindow::refreshTutorial() {}

bool MainWindow::runTutorialAction(TutorialAction) { return false; }

} // namespace kr
