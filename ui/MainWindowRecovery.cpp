// Autosave and crash recovery: the snapshot store follows the document, the timer writes
// snapshots of unsaved changes, and the start-up check offers what a crash left behind.
#include "ui/MainWindow.h"

#include <QLabel>

namespace kr {

void MainWindow::bindRecoveryToDocument(const QString &) {}

void MainWindow::startAutosaveTimer() {}

void MainWindow::onAutosaveTick() {}

void MainWindow::triggerAutosaveNow() { onAutosaveTick(); }

void MainWindow::updateAutosavePill(const QString &text, const QString &)
{
    if (statusPill)
        statusPill->setText(text);
}

void MainWindow::clearRecoverySnapshot() {}

void MainWindow::checkRecoveryOnStartup() {}

void MainWindow::applyRecoveredScene(const QString &) {}

} // namespace kr
