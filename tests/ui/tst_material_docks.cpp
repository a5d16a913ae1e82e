// The material and UV docks of the main window hold the real panels, and the material panel's
// messages reach the window's status bar while its edits land on the window's undo stack.
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "ui/MaterialPanel.h"
#include "ui/UVViewer.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

using namespace kr;

class TestMaterialDocks : public QObject
{
    Q_OBJECT

private slots:
    void docksHoldThePanels();
    void panelTalksToTheWindow();
};

void TestMaterialDocks::docksHoldThePanels()
{
    MainWindow window;
    auto *materialDock = window.findChild<QDockWidget *>(QStringLiteral("dock.material"));
    auto *uvDock = window.findChild<QDockWidget *>(QStringLiteral("dock.uv"));
    QVERIFY(materialDock && uvDock);
    QVERIFY(materialDock->findChild<MaterialPanel *>());
    auto *viewer = qobject_cast<UVViewer *>(uvDock->widget());
    QVERIFY(viewer);
    QCOMPARE(viewer->objectName(), QStringLiteral("uvViewer"));
    for (QDockWidget *dock : {materialDock, uvDock})
        for (QLabel *label : dock->findChildren<QLabel *>())
            QVERIFY2(!label->text().contains(QStringLiteral("后续版本")),
                     qPrintable(label->text()));
}

void TestMaterialDocks::panelTalksToTheWindow()
{
    MainWindow window;
    auto *panel = window.findChild<MaterialPanel *>();
    auto *message = window.findChild<QLabel *>(QStringLiteral("messageLabel"));
    QVERIFY(panel && message);

    panel->removeMaterialSlot();
    QCOMPARE(message->text(), QStringLiteral("默认材质槽不可删除"));

    panel->findChild<QPushButton *>(QStringLiteral("material.addSlot"))->click();
    QCOMPARE(message->text(), QStringLiteral("已添加材质槽「材质 1」"));
    panel->findChild<QPushButton *>(QStringLiteral("material.assign"))->click();
    QCOMPARE(message->text(), QStringLiteral("已把「材质 1」分配给 1 个对象"));
    const SceneNodePtr cube = window.document()->activeNode();
    QVERIFY(cube);
    QCOMPARE(cube->mesh.faceMaterials, QList<int>(cube->mesh.faces.size(), 1));
    QCOMPARE(window.undo()->count(), 2);
    window.undo()->undo();
    QCOMPARE(cube->mesh.faceMaterials, QList<int>(cube->mesh.faces.size(), 0));
    // The window now goes with a stack that is not clean: clearing it on destruction must not
    // call back into the half-destroyed window (the sanitizer builds catch such a call).
    QVERIFY(!window.undo()->isClean());
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    TestMaterialDocks tc;
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_material_docks.moc"
