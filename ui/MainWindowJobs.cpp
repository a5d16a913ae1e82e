// Background import and export jobs with their progress dialog, and the synchronous export
// used by automation.
#include "ui/MainWindow.h"

namespace kr {

bool MainWindow::importObj()
{
    notAvailableYet(QStringLiteral("导入 OBJ"));
    return false;
}

bool MainWindow::exportObj()
{
    notAvailableYet(QStringLiteral("导出 OBJ"));
    return false;
}

bool MainWindow::exportGltf()
{
    notAvailableYet(QStringLiteral("导出 glTF 2.0"));
    return false;
}

void MainWindow::runImportJob(const QString &, TaskDialog *) {}

void MainWindow::runExportJob(int, const QString &, TaskDialog *) {}

void MainWindow::applyImportedObj(const ObjImportResult &, const QString &) {}

void MainWindow::attachTaskDialog(TaskDialog *) {}

bool MainWindow::exportSceneFile(int, const QString &, QString *) { return false; }

} // namespace kr
