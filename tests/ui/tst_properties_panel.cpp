// Properties panel: identity lines, the nine transform fields (one command per real change and
// none for a field left as it was), the world origin of a child, the locked state, Chinese
// names through an input method, and hostile input (NaN and junk in fields, huge names, the
// node removed while a field is being edited).
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/PropertiesPanel.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <memory>

using namespace kr;

namespace {

Mesh cube()
{
    CubeParams params;
    return makeCube(params);
}

// Roots [G "组" at (2, 0, 0) with child A at (1, 0, 0), B, L (locked)].
struct Fixture {
    Scene scene;
    QUndoStack stack;
    SceneNodePtr g, a, b, l;
    std::unique_ptr<PropertiesPanel> panel;

    Fixture()
    {
        g = scene.createGroup(QStringLiteral("组"), QString());
        g->transform.position = Vec3(2, 0, 0);
        a = scene.createMeshNode(QStringLiteral("A"), cube(), g->id);
        a->transform.position = Vec3(1, 0, 0);
        b = scene.createMeshNode(QStringLiteral("B"), cube(), QString());
        l = scene.createMeshNode(QStringLiteral("L"), cube(), QString());
        l->locked = true;
        l->transform.rotation = Vec3(0, 30, 0);
        panel = std::make_unique<PropertiesPanel>(&scene, &stack);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    }

    QDoubleSpinBox *spin(const char *row, const char *axis) const
    {
        return panel->findChild<QDoubleSpinBox *>(QStringLiteral("properties.%1.%2")
                                                      .arg(QLatin1String(row), QLatin1String(axis)));
    }
    QList<QDoubleSpinBox *> allSpins() const { return panel->findChildren<QDoubleSpinBox *>(); }
    QLineEdit *nameEdit() const
    {
        return panel->findChild<QLineEdit *>(QStringLiteral("properties.name"));
    }
    QString label(const char *name) const
    {
        return panel->findChild<QLabel *>(QLatin1String(name))->text();
    }
    // The muted label that starts with `prefix` (several labels share the theme's name).
    QString mutedStartingWith(const QString &prefix) const
    {
        for (QLabel *l : panel->findChildren<QLabel *>(QStringLiteral("mutedLabel")))
            if (l->text().startsWith(prefix))
                return l->text();
        return QString();
    }
    QLabel *selectionCount() const
    {
        const QList<QLabel *> muted = panel->findChildren<QLabel *>(QStringLiteral("mutedLabel"));
        return muted.isEmpty() ? nullptr : muted.first();
    }

    void type(QDoubleSpinBox *box, const QString &text)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // Types text the way an input method commits it (QTest::keyClicks only takes ASCII).
    void typeThroughInputMethod(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    }
};

} // namespace

class TestPropertiesPanel : public QObject
{
    Q_OBJECT

private slots:
    void identityAndSelectionCount();
    void rotationEntryIsOneUndoableCommand();
    void untouchedFieldsPushNothing();
    void childWorldOrigin();
    void unrelatedChangeKeepsTypedText();
    void lockedNodeDisablesEveryField();
    void chineseNameThroughInputMethod();
    void junkInFields_data();
    void junkInFields();
    void hostileNames();
    void nodeRemovedWhileEditing();
    void topologyFollowsEveryMeshChange();
    void hiddenPanelCountsWhenShown();
    void largeMeshCountsEdgesAfterThePaint();
};

void TestPropertiesPanel::identityAndSelectionCount()
{
    Fixture f;
    // Nothing active.
    QCOMPARE(f.label("properties.type"), QStringLiteral("—"));
    QCOMPARE(f.label("properties.topology"), QStringLiteral("未选择对象"));
    QVERIFY(!f.nameEdit()->isEnabled());
    for (QDoubleSpinBox *s : f.allSpins())
        QVERIFY(!s->isEnabled());

    f.scene.setSelectedNodes({f.a->id, f.b->id}, f.a->id);
    QCOMPARE(f.selectionCount()->text(), QStringLiteral("已选 2 项"));
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("A"));
    QCOMPARE(f.label("properties.type"), QStringLiteral("网格对象"));
    QCOMPARE(f.label("properties.parent"), QStringLiteral("组"));
    QCOMPARE(f.label("properties.topology"), QStringLiteral("8 顶点 · 12 边 · 6 面"));
    QCOMPARE(f.spin("position", "x")->value(), 1.0);
    QCOMPARE(f.spin("position", "x")->prefix(), QStringLiteral("X "));
    QCOMPARE(f.spin("rotation", "y")->suffix(), QStringLiteral("°"));
    QCOMPARE(f.spin("scale", "z")->value(), 1.0);
    QVERIFY(f.spin("scale", "z")->isEnabled());

    f.scene.setSelectedNodes({f.g->id}, f.g->id);
    QCOMPARE(f.selectionCount()->text(), QString());
    QCOMPARE(f.label("properties.type"), QStringLiteral("组"));
    QCOMPARE(f.label("properties.parent"), QStringLiteral("场景根节点"));
    QCOMPARE(f.label("properties.topology"), QStringLiteral("组包含 1 个网格"));

    // A descendant's mesh counts for the group.
    f.a->mesh = Mesh();
    f.scene.notifyMeshChanged(f.a->id);
    QCOMPARE(f.label("properties.topology"), QStringLiteral("组包含 0 个网格"));

    // A rename elsewhere shows up.
    f.stack.push(new RenameNodeCommand(&f.scene, f.g->id, QStringLiteral("外壳")));
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("外壳"));
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    QCOMPARE(f.label("properties.parent"), QStringLiteral("外壳"));
}

void TestPropertiesPanel::rotationEntryIsOneUndoableCommand()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    const QString before = test::sceneDump(f.scene);
    QSignalSpy messages(f.panel.get(), &PropertiesPanel::statusMessage);
    f.type(f.spin("rotation", "y"), QStringLiteral("45"));
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), QStringLiteral("数值变换"));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("已输入变换数值"));
    QCOMPARE(f.b->transform.rotation.y, 45.0f);
    QCOMPARE(f.b->transform.rotation.x, 0.0f);
    QCOMPARE(f.b->transform.position.x, 0.0f);
    // Leaving the field afterwards (focus moves on) adds nothing.
    f.spin("scale", "x")->setFocus();
    QTest::keyClick(f.spin("scale", "x"), Qt::Key_Return);
    QCOMPARE(f.stack.count(), 1);

    f.stack.undo();
    QCOMPARE(f.spin("rotation", "y")->value(), 0.0);
    KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
    f.stack.redo();
    QCOMPARE(f.spin("rotation", "y")->value(), 45.0);
    QCOMPARE(f.b->transform.rotation.y, 45.0f);
}

void TestPropertiesPanel::untouchedFieldsPushNothing()
{
    Fixture f;
    // Values the fields cannot show exactly: more decimals than shown, beyond the range.
    f.b->transform.position = Vec3(0.12345f, -7.00049f, 250000.0f);
    f.b->transform.scale = Vec3(1.0f / 3.0f, 1, 1);
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    const Transform exact = f.b->transform;
    for (QDoubleSpinBox *s : f.allSpins()) {
        s->setFocus();
        QTest::keyClick(s, Qt::Key_Return);
        QTest::keyClick(s, Qt::Key_Tab);
    }
    QCOMPARE(f.stack.count(), 0);
    QVERIFY(f.b->transform == exact);

    // Changing one field keeps the other fields' exact values.
    f.type(f.spin("position", "y"), QStringLiteral("2"));
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.b->transform.position.y, 2.0f);
    QCOMPARE(f.b->transform.position.x, 0.12345f);
    QCOMPARE(f.b->transform.position.z, 250000.0f);
    QCOMPARE(f.b->transform.scale.x, 1.0f / 3.0f);
}

void TestPropertiesPanel::childWorldOrigin()
{
    Fixture f;
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    QCOMPARE(f.mutedStartingWith(QStringLiteral("世界原点")),
             QStringLiteral("世界原点：3.000, 0.000, 0.000"));
    // Moving the parent moves the line.
    f.stack.push(new TransformNodesCommand(&f.scene, {{f.g->id, f.g->transform, [] {
                                                           Transform t;
                                                           t.position = Vec3(-2, 0.5f, 0);
                                                           return t;
                                                       }()}},
                                           QStringLiteral("移动")));
    QCOMPARE(f.mutedStartingWith(QStringLiteral("世界原点")),
             QStringLiteral("世界原点：-1.000, 0.500, 0.000"));
}

void TestPropertiesPanel::unrelatedChangeKeepsTypedText()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    QDoubleSpinBox *box = f.spin("position", "y");
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("12"));
    // Another node changes in the outliner while the number is being typed; the field keeps
    // what the user typed.
    f.stack.push(new SetNodeVisibleCommand(&f.scene, f.l->id, false));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(f.b->transform.position.y, 12.0f);
}

void TestPropertiesPanel::lockedNodeDisablesEveryField()
{
    Fixture f;
    f.scene.setSelectedNodes({f.l->id}, f.l->id);
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("L"));
    QCOMPARE(f.spin("rotation", "y")->value(), 30.0);
    QVERIFY(!f.nameEdit()->isEnabled());
    const QList<QDoubleSpinBox *> spins = f.allSpins();
    QCOMPARE(spins.size(), 9);
    for (QDoubleSpinBox *s : spins)
        QVERIFY2(!s->isEnabled(), qPrintable(s->objectName()));
    // Even a programmatic commit leaves the node alone.
    f.spin("rotation", "y")->setValue(90);
    QMetaObject::invokeMethod(f.panel.get(), "commitTransform");
    f.nameEdit()->setText(QStringLiteral("X"));
    QMetaObject::invokeMethod(f.panel.get(), "commitName");
    QCOMPARE(f.stack.count(), 0);
    QCOMPARE(f.l->transform.rotation.y, 30.0f);
    // Unlocking (elsewhere) enables them again.
    f.stack.push(new SetNodeLockedCommand(&f.scene, f.l->id, false));
    QVERIFY(f.nameEdit()->isEnabled());
    for (QDoubleSpinBox *s : spins)
        QVERIFY(s->isEnabled());
}

void TestPropertiesPanel::chineseNameThroughInputMethod()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    f.typeThroughInputMethod(f.nameEdit(), QStringLiteral("  底座 甲 "));
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("  底座 甲 "));
    QTest::keyClick(f.nameEdit(), Qt::Key_Return);
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), QStringLiteral("重命名：底座 甲"));
    QCOMPARE(f.b->name, QStringLiteral("底座 甲"));
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("底座 甲"));

    // Blanks only: the old name comes back, nothing is pushed.
    f.typeThroughInputMethod(f.nameEdit(), QStringLiteral("　 "));
    QTest::keyClick(f.nameEdit(), Qt::Key_Return);
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("底座 甲"));

    f.stack.undo();
    QCOMPARE(f.b->name, QStringLiteral("B"));
    QCOMPARE(f.nameEdit()->text(), QStringLiteral("B"));
}

void TestPropertiesPanel::junkInFields_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("expected"); // the field's value afterwards
    QTest::addColumn<int>("commands");
    QTest::newRow("nan") << QStringLiteral("nan") << 0.0 << 0;
    QTest::newRow("inf") << QStringLiteral("inf") << 0.0 << 0;
    QTest::newRow("letters") << QStringLiteral("abc") << 0.0 << 0;
    QTest::newRow("empty") << QString() << 0.0 << 0;
    QTest::newRow("exponent") << QStringLiteral("1e30") << 130.0 << 1;
    QTest::newRow("beyond the range") << QStringLiteral("9999999") << 99999.0 << 1; // the last digit is refused
    QTest::newRow("negative") << QStringLiteral("-12.5") << -12.5 << 1;
}

void TestPropertiesPanel::junkInFields()
{
    QFETCH(QString, typed);
    QFETCH(double, expected);
    QFETCH(int, commands);
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    QDoubleSpinBox *box = f.spin("rotation", "x");
    f.type(box, typed);
    f.spin("position", "x")->setFocus(); // focus leaves the field too
    QCOMPARE(box->value(), expected);
    QCOMPARE(f.stack.count(), commands);
    QCOMPARE(double(f.b->transform.rotation.x), expected);
    QVERIFY(std::isfinite(f.b->transform.rotation.x));
    if (commands) {
        f.stack.undo();
        QCOMPARE(f.b->transform.rotation.x, 0.0f);
        QCOMPARE(box->value(), 0.0);
    }
}

void TestPropertiesPanel::hostileNames()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    const QString huge(10000, QChar(0x6728));
    f.typeThroughInputMethod(f.nameEdit(), huge);
    QTest::keyClick(f.nameEdit(), Qt::Key_Return);
    QCOMPARE(f.b->name, huge);
    // Newlines and control characters arrive through a paste or a file; they are kept as they
    // are (only surrounding blanks go) and survive undo.
    const QString odd = QStringLiteral("a\nb") + QChar(0x0001) + QStringLiteral("\tc");
    f.stack.push(new RenameNodeCommand(&f.scene, f.b->id, odd));
    QCOMPARE(f.nameEdit()->text(), f.b->name);
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    f.stack.push(new RenameNodeCommand(&f.scene, f.g->id, odd));
    QCOMPARE(f.label("properties.parent"), odd);
    QCOMPARE(f.stack.count(), 3);
    f.stack.undo();
    f.stack.undo();
    f.stack.undo();
    QCOMPARE(f.b->name, QStringLiteral("B"));
    QCOMPARE(f.g->name, QStringLiteral("组"));
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestPropertiesPanel::nodeRemovedWhileEditing()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    QDoubleSpinBox *box = f.spin("position", "z");
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("17"));
    f.nameEdit()->setText(QStringLiteral("half typed"));
    // Another view deletes the node while the field still holds the typed text.
    f.stack.push(new RemoveNodesCommand(&f.scene, {f.b->id}, QStringLiteral("删除")));
    QCOMPARE(f.label("properties.topology"), QStringLiteral("未选择对象"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(f.nameEdit(), Qt::Key_Return);
    f.spin("position", "x")->setFocus();
    QCOMPARE(f.stack.count(), 1);
    f.stack.undo();
    QVERIFY(f.scene.node(f.b->id));
    QCOMPARE(f.b->name, QStringLiteral("B"));
    QCOMPARE(f.b->transform.position.z, 0.0f);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestPropertiesPanel::topologyFollowsEveryMeshChange()
{
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    const Mesh before = f.b->mesh;
    QCOMPARE(f.label("properties.topology"), QStringLiteral("8 顶点 · 12 边 · 6 面"));
    // A quad turned into a triangle in place adds its diagonal.
    f.b->mesh.faces[0].removeLast();
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(f.label("properties.topology"), QStringLiteral("8 顶点 · 13 边 · 6 面"));
    // Moved vertices keep the count; the earlier mesh back (as an undo puts it) counts again.
    f.b->mesh.positions[0] += Vec3(0.5f, 0, 0);
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(f.label("properties.topology"), QStringLiteral("8 顶点 · 13 边 · 6 面"));
    f.b->mesh = before;
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(f.label("properties.topology"), QStringLiteral("8 顶点 · 12 边 · 6 面"));
    // The same faces over fewer vertices: sides through the missing ones do not count.
    f.b->mesh.positions.resize(4);
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(f.label("properties.topology"), QStringLiteral("4 顶点 · 4 边 · 6 面"));
}

void TestPropertiesPanel::hiddenPanelCountsWhenShown()
{
    // The panel in a background tab of a shown window: changes made meanwhile show up, with
    // the right counts, once its tab comes to the front.
    Scene scene;
    QUndoStack stack;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("A"), cube(), QString());
    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("其他"));
    auto *panel = new PropertiesPanel(&scene, &stack);
    tabs.addTab(panel, QStringLiteral("属性"));
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QVERIFY(!panel->isVisible());
    scene.setSelectedNodes({node->id}, node->id);
    node->mesh = makeUVSphere(SphereParams{1.0f, 8, 4}); // a seam column: 9 × 3 + 2 vertices
    scene.notifyMeshChanged(node->id);
    tabs.setCurrentIndex(1);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("properties.topology"))->text(),
             QStringLiteral("29 顶点 · 60 边 · 32 面"));
    QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("properties.name"))->text(),
             QStringLiteral("A"));
}

void TestPropertiesPanel::largeMeshCountsEdgesAfterThePaint()
{
    // Counting the edges of a large mesh waits for the window's repaint: the change is painted
    // first with the vertex and face counts, and the edge count follows.
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    QLabel *topology = f.panel->findChild<QLabel *>(QStringLiteral("properties.topology"));
    QStringList painted;
    struct PaintLog : QObject {
        QStringList *log;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                log->append(static_cast<QLabel *>(watched)->text());
            return false;
        }
    } paintLog;
    paintLog.log = &painted;
    topology->installEventFilter(&paintLog);

    PlaneParams plane;
    plane.segmentsX = 250;
    plane.segmentsZ = 250;
    f.b->mesh = makePlane(plane); // 251 × 251 vertices, 62 500 faces
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(topology->text(), QStringLiteral("63001 顶点 · … 边 · 62500 面"));
    QTRY_COMPARE(topology->text(), QStringLiteral("63001 顶点 · 125500 边 · 62500 面"));
    QVERIFY(!painted.isEmpty());
    QCOMPARE(painted.first(), QStringLiteral("63001 顶点 · … 边 · 62500 面"));

    // Undo and redo between counted meshes show their counts at once.
    const Mesh large = f.b->mesh;
    f.b->mesh = cube();
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(topology->text(), QStringLiteral("8 顶点 · 12 边 · 6 面"));
    f.b->mesh = large;
    f.scene.notifyMeshChanged(f.b->id);
    QCOMPARE(topology->text(), QStringLiteral("63001 顶点 · 125500 边 · 62500 面"));
}

QTEST_MAIN(TestPropertiesPanel)
#include "tst_properties_panel.moc"
