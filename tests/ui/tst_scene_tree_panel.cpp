// Scene tree panel: the outliner's edge cases as one table, selection in both directions, the
// context menu, in-place renaming, the incremental structure update against a full rebuild,
// and hostile input (huge and odd names, a node removed under the editor, 200,000 nodes).
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/SceneTreePanel.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>

#include <cstdlib>
#include <functional>

using namespace kr;

namespace {

// Every tree item carries its node's id in column 0 under this role. The helpers below look items
// up by that id each time, so tests need not hold an item pointer across a rebuild.
constexpr int kIdRole = SceneTreePanel::NodeIdRole;
constexpr int kActiveRole = SceneTreePanel::ActiveRole;

// With default parameters the cube has 8 vertices and 6 faces, and the tool-tip checks further
// down spell out those numbers. A change to the defaults would break them.
Mesh cube()
{
    CubeParams params;
    return makeCube(params);
}

// Roots [G "组" (children [A, B]), C, L (locked)].
struct Fixture {
    // Member order matters: the panel is built from raw pointers to the scene and the stack, so it
    // is declared after both and destroyed before them. The stack likewise goes before the scene
    // that its commands point to.
    Scene scene;
    QUndoStack stack;
    // These stay null when the fixture is built empty. Tests also read ids and names through them
    // after the node has left the scene, for instance to check that its item is gone.
    SceneNodePtr g, a, b, c, l;
    std::unique_ptr<SceneTreePanel> panel;
    QTreeWidget *tree = nullptr;

    // The nodes are created before the panel, so its first tree comes from its construction and
    // needs no settle(). For the same reason the locked flag can be set directly on the node,
    // without a command.
    explicit Fixture(bool populate = true)
    {
        if (populate) {
            g = scene.createGroup(QStringLiteral("组"), QString());
            a = scene.createMeshNode(QStringLiteral("A"), cube(), g->id);
            b = scene.createMeshNode(QStringLiteral("B"), cube(), g->id);
            c = scene.createMeshNode(QStringLiteral("C"), cube(), QString());
            l = scene.createMeshNode(QStringLiteral("L"), cube(), QString());
            l->locked = true;
        }
        panel = std::make_unique<SceneTreePanel>(&scene, &stack);
        panel->resize(320, 480);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        tree = panel->findChild<QTreeWidget *>(QStringLiteral("sceneTree"));
        // The view drops mouse input while an expansion animates; tests do not wait for it.
        tree->setAnimated(false);
    }

    // Lets the pending structure update run.
    static void settle() { QCoreApplication::processEvents(); }

    // Walks the items in pre-order, including those under collapsed branches. It returns null for
    // an id that is not in the tree, and several tests rely on that to prove an item was removed.
    // Each call costs a full walk in the worst case.
    QTreeWidgetItem *item(const QString &id) const
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, kIdRole).toString() == id)
                return *it;
        return nullptr;
    }

    // Counts collapsed and scrolled-off items too, so the result is the size of the tree and not
    // the number of visible rows.
    int itemCount() const
    {
        int n = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            ++n;
        return n;
    }

    // The point is in viewport coordinates. It is usable only while the item is laid out: with a
    // collapsed ancestor the view has no rectangle for it, so a test must have the branch open
    // before it clicks.
    QPoint cellCentre(const QString &id, int column = 0) const
    {
        return tree->visualRect(tree->indexFromItem(item(id), column)).center();
    }

    // Centre of the check box drawn in a cell, as the delegate places it.
    QPoint checkCentre(const QString &id, int column) const
    {
        // A bare option is enough for the style to work out the position, but the check-indicator
        // feature must be set, because the style reserves room for a box only when it is. Passing
        // the tree as the widget lets the style apply what is specific to that view.
        QStyleOptionViewItem option;
        option.initFrom(tree->viewport());
        option.rect = tree->visualRect(tree->indexFromItem(item(id), column));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        return tree->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree)
            .center();
    }

    // One name per item in pre-order, with one dot per ancestor, so nesting and order are compared
    // together. A inside 组 inside 组 2 comes out as "..A".
    QStringList treeNames() const
    {
        QStringList names;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
                ++depth;
            names.append(QString(depth, QLatin1Char('.')) + (*it)->text(0));
        }
        return names;
    }

    // Everything a user can see of the tree, one line per item in pre-order.
    QString dump() const
    {
        // Each line holds, in order: indent and id, name, flags, the two check states side by
        // side, tool tip, icon key, active mark, name colour, open or closed, and selected. A leaf
        // leaves the open/closed field empty, and an unset colour shows as "-".
        QStringList lines;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            QTreeWidgetItem *i = *it;
            int depth = 0;
            for (QTreeWidgetItem *up = i->parent(); up; up = up->parent())
                ++depth;
            const QVariant fg = i->data(0, Qt::ForegroundRole);
            // The icon is compared by cache key, not by its pixels. Two dumps therefore match only
            // when both trees hand out the same shared icon for a node; an identical picture drawn
            // afresh would count as a difference.
            lines.append(QStringLiteral("%1%2|%3|%4|%5%6|%7|%8|%9|%10|%11|%12")
                             .arg(QString(depth, QLatin1Char(' ')), i->data(0, kIdRole).toString(),
                                  i->text(0))
                             .arg(int(i->flags()))
                             .arg(int(i->checkState(1)))
                             .arg(int(i->checkState(2)))
                             .arg(i->toolTip(0))
                             .arg(i->icon(0).cacheKey())
                             .arg(i->data(0, kActiveRole).toBool())
                             .arg(fg.isValid() ? fg.value<QBrush>().color().name()
                                               : QStringLiteral("-"))
                             .arg(i->childCount() ? (i->isExpanded() ? "open" : "closed") : "")
                             .arg(i->isSelected()));
        }
        // The current item is a property of the view, not of an item, so it gets its own line.
        // Without it an update that lost the keyboard position would still produce an equal dump.
        lines.append(QStringLiteral("current %1")
                         .arg(tree->currentItem()
                                  ? tree->currentItem()->data(0, kIdRole).toString()
                                  : QString()));
        return lines.join(QLatin1Char('\n'));
    }
};

// Answers the next pop-up menu by picking the action with the given object name.
void pickFromNextMenu(const QString &actionName)
{
    // Must be called before the menu is opened. The zero timer fires from the event loop that runs
    // while the menu is up, and by then the menu is the active popup; armed afterwards, it would
    // find no menu to answer.
    QTimer::singleShot(0, [actionName] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        auto *action = menu->findChild<QAction *>(actionName);
        QVERIFY(action);
        // Highlighting the action and pressing Return goes through the menu's own keyboard
        // handling, which triggers the action and closes the popup. Triggering the action directly
        // would leave the menu open.
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// The coordinates refer to a 16 by 16 rendering of the icon. A spot where nothing is drawn has
// alpha 0, which is how the tests recognise an icon without a badge.
QColor iconPixel(QTreeWidgetItem *item, int x, int y)
{
    return item->icon(0).pixmap(16, 16).toImage().pixelColor(x, y);
}

// The in-place editor the view opened (editors live on the viewport).
QLineEdit *openEditor(const Fixture &f)
{
    // A closed editor is hidden first and deleted later by the event loop, so a finished one may
    // still be among the children. The visibility test skips it, and null means that no editing is
    // in progress.
    for (QLineEdit *edit : f.tree->viewport()->findChildren<QLineEdit *>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}

void openContextMenu(const Fixture &f, const QPoint &pos)
{
    // A simulated right click does not produce a context menu event, since that normally comes
    // from the platform, so the event is built by hand. The viewport receives it because positions
    // in an item view are relative to the viewport.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, f.tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(f.tree->viewport(), &event);
}

using Scenario = std::function<void(Fixture &)>;

} // namespace

// Qt Test keeps column values in QVariant, which needs the type declared as a metatype. The macro
// specialises a Qt template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Scenario)

class TestSceneTreePanel : public QObject
{
    Q_OBJECT

private slots:
    void edgeCases_data();
    void edgeCases();
    void layoutAndItems();
    void selectionFollowsBothWays();
    void renameInPlace();
    void contextMenuActsOnClickedItem();
    void toggleMacrosAndGroupUndo();
    void incrementalUpdateMatchesRebuild();
    void scrollPositionSurvivesRebuild();
    void hostileNames();
    void nodeRemovedWhileEditing();
    void twoHundredThousandNodes();
    // Qt Test runs the slots in the order they are declared. This one changes the theme of the
    // whole application and does not restore it, so it has to stay last or later tests would run
    // with other colours.
    void checkBoxesShowOnDarkRows();
};

// Each row stores a function instead of plain values. edgeCases() runs once per row with a fresh
// populated fixture, so rows can change the scene freely without affecting one another.
void TestSceneTreePanel::edgeCases_data()
{
    QTest::addColumn<Scenario>("scenario");

    QTest::newRow("empty scene shows only the hint; a node shows the tree") << Scenario(
        [](Fixture &) {
            // The fixture passed in is left unnamed and unused because it is already populated;
            // this row needs a panel that starts with no nodes. The invariant check after the row
            // therefore looks at the untouched outer scene.
            Fixture f(false);
            auto *hint = f.panel->findChild<QLabel *>(QStringLiteral("mutedLabel"));
            QVERIFY(hint);
            QVERIFY(hint->isVisible());
            QVERIFY(!f.tree->isVisible());
            f.stack.push(new AddNodeCommand(&f.scene, f.scene.makeMeshNode("N", cube(), {}),
                                            {}, -1, true, QStringLiteral("添加")));
            Fixture::settle();
            QVERIFY(f.tree->isVisible());
            QVERIFY(!hint->isVisible());
            f.stack.undo();
            Fixture::settle();
            QVERIFY(hint->isVisible());
            QVERIFY(!f.tree->isVisible());
        });

    QTest::newRow("blank rename restores the name and pushes nothing") << Scenario(
        [](Fixture &f) {
            f.tree->setCurrentItem(f.item(f.c->id));
            f.panel->renameCurrentObject();
            auto *editor = openEditor(f);
            QVERIFY(editor);
            editor->selectAll();
            // The spaces replace the selected "C". Names are trimmed on commit, as renameInPlace()
            // also shows, so this input amounts to an empty name and the item has to go back to
            // the old text.
            QTest::keyClicks(editor, QStringLiteral("   "));
            QTest::keyClick(editor, Qt::Key_Return);
            Fixture::settle();
            QCOMPARE(f.stack.count(), 0);
            QCOMPARE(f.c->name, QStringLiteral("C"));
            QCOMPARE(f.item(f.c->id)->text(0), QStringLiteral("C"));
        });

    QTest::newRow("unticking visibility pushes exactly one command") << Scenario(
        [](Fixture &f) {
            // The click has to land on the box itself, because the view toggles a check state only
            // for hits inside the indicator. That is why checkCentre() is used here and not the
            // centre of the cell.
            QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, f.checkCentre(f.c->id, 1));
            QCOMPARE(f.stack.count(), 1);
            QCOMPARE(f.stack.text(0), QStringLiteral("隐藏对象"));
            QVERIFY(!f.c->visible);
            // No settle() is needed: a changed property reaches the item at once. Added, removed
            // or moved nodes go through the deferred structure update, and tests have to let that
            // run first.
            QCOMPARE(f.item(f.c->id)->checkState(1), Qt::Unchecked);
            // Both calls write check states into the items, which looks like a user's tick to
            // anything that listens for item changes. The count must stay at 1, which shows that
            // the panel tells its own writes from real clicks.
            f.panel->rebuildTree();
            f.panel->refreshItem(f.c->id);
            QCOMPARE(f.stack.count(), 1);
            f.stack.undo();
            QVERIFY(f.c->visible);
            QCOMPARE(f.item(f.c->id)->checkState(1), Qt::Checked);
            // QUndoStack::count() includes commands that have been undone but can be redone, so
            // the undo leaves it at 1.
            QCOMPARE(f.stack.count(), 1);
        });

    QTest::newRow("ticking lock pushes one command and greys the name") << Scenario(
        [](Fixture &f) {
            QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, f.checkCentre(f.c->id, 2));
            QCOMPARE(f.stack.count(), 1);
            QCOMPARE(f.stack.text(0), QStringLiteral("锁定对象"));
            QVERIFY(f.c->locked);
            QCOMPARE(f.item(f.c->id)->foreground(0).color(), QColor(0x81, 0x8C, 0x9A));
        });

    QTest::newRow("grouping a group with its own child moves only the group") << Scenario(
        [](Fixture &f) {
            // A lies inside G, so moving G already carries it along. The panel drops A from the
            // set, reports one object and keeps A's parent. Moving both would have pulled A out of
            // G and flattened the hierarchy.
            f.scene.setSelectedNodes({f.a->id, f.g->id}, f.a->id);
            const QString before = test::sceneDump(f.scene);
            QSignalSpy messages(f.panel.get(), &SceneTreePanel::statusMessage);
            f.panel->groupSelectedObjects();
            QCOMPARE(f.stack.count(), 1);
            QCOMPARE(f.stack.text(0), QStringLiteral("编组"));
            QCOMPARE(messages.count(), 1);
            QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("已编组 1 个对象"));
            const SceneNodePtr group = f.scene.activeNode();
            QVERIFY(group && group->kind == NodeKind::Group && group != f.g);
            QCOMPARE(f.g->parentId, group->id);
            QCOMPARE(f.a->parentId, f.g->id);
            QCOMPARE(f.scene.selectedIds(), QSet<QString>{group->id});
            Fixture::settle();
            // The new group goes to the end of the roots, after C and L, and is called "组 2"
            // beside the existing "组". G's children keep their order beneath it.
            QCOMPARE(f.treeNames(), QStringList({"C", "L", "组 2", ".组", "..A", "..B"}));
            QVERIFY(f.item(group->id)->isSelected());
            f.stack.undo();
            Fixture::settle();
            // The selection is put back to what it was when the first dump was taken, so the
            // comparison is about what undo restored and cannot fail over a different selection.
            f.scene.setSelectedNodes({f.a->id, f.g->id}, f.a->id);
            KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
            QCOMPARE(f.treeNames(), QStringList({"组", ".A", ".B", "C", "L"}));
        });

    QTest::newRow("duplicate and delete of locked nodes only: message, no command") << Scenario(
        [](Fixture &f) {
            f.scene.setSelectedNodes({f.l->id}, f.l->id);
            QSignalSpy messages(f.panel.get(), &SceneTreePanel::statusMessage);
            f.panel->duplicateSelectedObjects();
            f.panel->deleteSelectedObjects();
            // Three calls but two messages: grouping a selection of locked nodes does nothing and
            // says nothing, while duplicate and delete each explain why they did nothing.
            f.panel->groupSelectedObjects();
            QCOMPARE(f.stack.count(), 0);
            QCOMPARE(messages.count(), 2);
            QCOMPARE(messages.at(0).at(0).toString(),
                     QStringLiteral("没有可复制的对象（锁定对象不会被复制）"));
            QCOMPARE(messages.at(1).at(0).toString(),
                     QStringLiteral("没有可删除的对象（锁定对象不会被删除）"));
        });

    QTest::newRow("delete skips locked nodes and reports the count") << Scenario(
        [](Fixture &f) {
            f.scene.setSelectedNodes({f.l->id, f.c->id}, f.c->id);
            QSignalSpy messages(f.panel.get(), &SceneTreePanel::statusMessage);
            auto *button = f.panel->findChild<QToolButton *>(QStringLiteral("sceneTree.delete"));
            QVERIFY(button);
            // Goes through the tool button, so the connection from the button to the action is
            // covered as well. Of the two selected nodes, L is locked and stays, which is why the
            // message counts 1.
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(f.stack.count(), 1);
            QVERIFY(!f.scene.node(f.c->id));
            QVERIFY(f.scene.node(f.l->id));
            QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("已删除 1 个对象，可 Ctrl+Z 撤销"));
            Fixture::settle();
            QVERIFY(!f.item(f.c->id));
        });

    QTest::newRow("a collapsed item stays collapsed through structure changes") << Scenario(
        [](Fixture &f) {
            f.tree->collapseItem(f.item(f.g->id));
            f.stack.push(new AddNodeCommand(&f.scene, f.scene.makeMeshNode("N", cube(), {}),
                                            {}, -1, false, QStringLiteral("添加")));
            Fixture::settle();
            // Index -1 appends, so the new node is the last root. Finding its item proves that the
            // structure update has run; otherwise the collapse check on the next line would pass
            // on an untouched tree.
            QVERIFY(f.item(f.scene.roots().last()->id));
            QVERIFY(!f.item(f.g->id)->isExpanded());
            f.panel->rebuildTree();
            QVERIFY(!f.item(f.g->id)->isExpanded());
            // The opposite direction matters too: opening the branch must clear the remembered
            // collapsed state, or the next rebuild would close it again.
            f.tree->expandItem(f.item(f.g->id));
            f.panel->rebuildTree();
            QVERIFY(f.item(f.g->id)->isExpanded());
        });

    QTest::newRow("boolean owner and target carry badges and tool-tip lines") << Scenario(
        [](Fixture &f) {
            ModifierInstance boolean;
            boolean.id = QStringLiteral("mod_bool");
            boolean.type = QStringLiteral("mod.boolean");
            boolean.name = QStringLiteral("布尔");
            boolean.enabled = false; // marks do not depend on the flag
            boolean.params.insert(QStringLiteral("otherNode"), f.c->id);
            // The modifier is put straight into the node without a command, so nothing announces
            // the change. The explicit rebuild makes the panel see it. A owns the modifier, C is
            // its target through "otherNode", and B is the unmarked control.
            f.a->modifiers.append(boolean);
            f.panel->rebuildTree();
            QTreeWidgetItem *owner = f.item(f.a->id);
            QTreeWidgetItem *target = f.item(f.c->id);
            QTreeWidgetItem *plain = f.item(f.b->id);
            QCOMPARE(owner->toolTip(0), QStringLiteral("网格 · 8 顶点 · 6 面\n"
                                                       "布尔修改器：用另一个对象的求值结果做裁剪"));
            QCOMPARE(target->toolTip(0),
                     QStringLiteral("网格 · 8 顶点 · 6 面\n被其他对象引用为布尔目标"));
            QCOMPARE(plain->toolTip(0), QStringLiteral("网格 · 8 顶点 · 6 面"));
            QCOMPARE(f.item(f.g->id)->toolTip(0), QStringLiteral("组 · 2 个网格"));
            // Pixel (12, 12) lies in the lower right quarter of the icon, where the badge is
            // drawn. The colours are tested as ranges, which tolerates blending at the edges, and
            // the plain item must be fully transparent there.
            const QColor orange = iconPixel(owner, 12, 12);
            const QColor green = iconPixel(target, 12, 12);
            QVERIFY2(orange.red() > 200 && orange.green() > 110 && orange.green() < 160
                         && orange.blue() < 100,
                     qPrintable(orange.name()));
            QVERIFY2(green.green() > 150 && green.red() < 120, qPrintable(green.name()));
            QCOMPARE(iconPixel(plain, 12, 12).alpha(), 0);
            // The marks follow structure changes: deleting the owner clears the target's mark.
            f.stack.push(new RemoveNodesCommand(&f.scene, {f.a->id}, QStringLiteral("删除")));
            Fixture::settle();
            // The item is looked up again instead of reusing the earlier pointer, because the
            // structure has changed in between.
            QCOMPARE(f.item(f.c->id)->toolTip(0), QStringLiteral("网格 · 8 顶点 · 6 面"));
        });
}

void TestSceneTreePanel::edgeCases()
{
    QFETCH(Scenario, scenario);
    Fixture f;
    scenario(f);
    // A failed check inside the scenario returns from that function alone, not from this one.
    // Without this test the invariant check would go on with a half-finished scene and bury the
    // first failure under a second.
    if (QTest::currentTestFailed())
        return;
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestSceneTreePanel::layoutAndItems()
{
    Fixture f;
    // The fixture switches animation off on its own tree, so the default can be seen only on a
    // fresh panel. This temporary one shares the scene and the stack and is gone at the end of the
    // statement.
    QVERIFY(SceneTreePanel(&f.scene, &f.stack).findChild<QTreeWidget *>()->isAnimated());
    QCOMPARE(f.tree->columnCount(), 3);
    QCOMPARE(f.tree->headerItem()->text(0), QStringLiteral("场景对象"));
    QCOMPARE(f.tree->headerItem()->text(1), QStringLiteral("显"));
    QCOMPARE(f.tree->headerItem()->text(2), QStringLiteral("锁"));
    QCOMPARE(f.tree->headerItem()->toolTip(1), QStringLiteral("可见性"));
    QCOMPARE(f.tree->columnWidth(1), 38);
    QCOMPARE(f.treeNames(), QStringList({"组", ".A", ".B", "C", "L"}));
    QTreeWidgetItem *locked = f.item(f.l->id);
    QCOMPARE(locked->checkState(2), Qt::Checked);
    QCOMPARE(locked->checkState(1), Qt::Checked);
    QCOMPARE(locked->foreground(0).color(), QColor(0x81, 0x8C, 0x9A));
    // Locking greys the name but does not forbid renaming, so the item keeps its editable flag.
    // Visibility is independent as well: L is locked and still ticked as visible.
    QVERIFY(locked->flags() & Qt::ItemIsEditable);
    QVERIFY(f.item(f.g->id)->isExpanded());
    // Only the name column opens an editor.
    f.tree->setCurrentItem(f.item(f.c->id), 1);
    // The editable flag belongs to the whole item and not to a column, so the flag alone would
    // allow an editor here. This checks that the restriction to the name column is enforced
    // separately.
    f.tree->editItem(f.item(f.c->id), 1);
    QVERIFY(!openEditor(f));
    QStringList buttons;
    for (const char *name : {"sceneTree.group", "sceneTree.duplicate", "sceneTree.delete",
                             "sceneTree.rename"})
        buttons.append(f.panel->findChild<QToolButton *>(QLatin1String(name))->text());
    QCOMPARE(buttons, QStringList({"编组", "复制", "删除", "重命名"}));
}

void TestSceneTreePanel::selectionFollowsBothWays()
{
    Fixture f;
    // Scene → tree: items selected, active marked and current, its ancestors opened.
    f.tree->collapseItem(f.item(f.g->id));
    // B sits inside the group that was just collapsed. Making it active must open the group again,
    // and the clicks below depend on that, since A needs a visible row.
    f.scene.setSelectedNodes({f.b->id, f.c->id}, f.b->id);
    QVERIFY(f.item(f.b->id)->isSelected());
    QVERIFY(f.item(f.c->id)->isSelected());
    QVERIFY(!f.item(f.a->id)->isSelected());
    QVERIFY(f.item(f.b->id)->data(0, kActiveRole).toBool());
    QVERIFY(!f.item(f.c->id)->data(0, kActiveRole).toBool());
    QCOMPARE(f.tree->currentItem(), f.item(f.b->id));
    QVERIFY(f.item(f.g->id)->isExpanded());

    // Tree → scene: a click selects one node and makes it active; Ctrl adds another.
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, f.cellCentre(f.a->id));
    QCOMPARE(f.scene.selectedIds(), QSet<QString>{f.a->id});
    QCOMPARE(f.scene.activeId(), f.a->id);
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      f.cellCentre(f.l->id));
    QCOMPARE(f.scene.selectedIds(), QSet<QString>({f.a->id, f.l->id}));
    QCOMPARE(f.scene.activeId(), f.l->id);
    QVERIFY(f.item(f.l->id)->data(0, kActiveRole).toBool());
    QVERIFY(!f.item(f.a->id)->data(0, kActiveRole).toBool());
    // Selection is not a document change.
    QCOMPARE(f.stack.count(), 0);

    // The active row carries the accent bar at the left edge of its name cell.
    const QImage shot = f.tree->viewport()->grab().toImage();
    // The grabbed image is in device pixels while cell rectangles are in logical ones. At a ratio
    // of 2, logical point (1, 10) is read at pixel (2, 20); without the factor the wrong spot
    // would be sampled on a scaled display.
    const qreal ratio = shot.devicePixelRatio();
    const QRect activeCell = f.tree->visualRect(f.tree->indexFromItem(f.item(f.l->id), 0));
    const QRect otherCell = f.tree->visualRect(f.tree->indexFromItem(f.item(f.a->id), 0));
    QCOMPARE(shot.pixelColor(QPoint(activeCell.left() + 1, activeCell.center().y()) * ratio),
             QColor(0xE0, 0x8A, 0x45));
    // A is selected as well but not active, so this shows that the bar marks the active node and
    // not the selection.
    QVERIFY(shot.pixelColor(QPoint(otherCell.left() + 1, otherCell.center().y()) * ratio)
            != QColor(0xE0, 0x8A, 0x45));

    // Clearing in the scene clears the tree.
    f.scene.clearObjectSelection();
    QVERIFY(f.tree->selectedItems().isEmpty());
}

void TestSceneTreePanel::renameInPlace()
{
    Fixture f;
    f.scene.setSelectedNodes({f.c->id}, f.c->id);
    // The edit key opens the editor on the current item.
    QTest::keyClick(f.tree, Qt::Key_F2);
    auto *editor = openEditor(f);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("  Box  "));
    QTest::keyClick(editor, Qt::Key_Return);
    Fixture::settle();
    // The text typed was "  Box  ", so a single command holding the trimmed name is expected.
    // Typing and committing must not count as separate steps.
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.c->name, QStringLiteral("Box"));
    QCOMPARE(f.item(f.c->id)->text(0), QStringLiteral("Box"));
    f.stack.undo();
    QCOMPARE(f.c->name, QStringLiteral("C"));
    QCOMPARE(f.item(f.c->id)->text(0), QStringLiteral("C"));
}

void TestSceneTreePanel::contextMenuActsOnClickedItem()
{
    Fixture f;
    // A is selected beforehand so that the two outcomes differ: had the menu acted on the old
    // selection, the copy would be of A, not C.
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    // Right-clicking an unselected item selects it alone; "复制" duplicates it.
    pickFromNextMenu(QStringLiteral("action.sceneTree.duplicate"));
    openContextMenu(f, f.cellCentre(f.c->id));
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), QStringLiteral("复制对象"));
    const SceneNodePtr clone = f.scene.activeNode();
    QVERIFY(clone && clone != f.c);
    QCOMPARE(clone->name, QStringLiteral("C 副本"));
    Fixture::settle();
    QVERIFY(f.item(clone->id) && f.item(clone->id)->isSelected());

    // "全部折叠" records every closed branch, so a rebuild keeps them closed.
    pickFromNextMenu(QStringLiteral("action.sceneTree.collapseAll"));
    openContextMenu(f, f.cellCentre(f.g->id));
    f.panel->rebuildTree();
    QVERIFY(!f.item(f.g->id)->isExpanded());
    // Expanding all has to clear the recorded collapsed branches too. The rebuild after it shows
    // this, because it would close the group again if the record were still there.
    pickFromNextMenu(QStringLiteral("action.sceneTree.expandAll"));
    openContextMenu(f, f.cellCentre(f.g->id));
    f.panel->rebuildTree();
    QVERIFY(f.item(f.g->id)->isExpanded());
}

void TestSceneTreePanel::toggleMacrosAndGroupUndo()
{
    Fixture f;
    // Mixed visibility shows all; all visible hides all; one undo step each.
    f.c->visible = false;
    f.scene.setSelectedNodes({f.c->id, f.l->id}, f.c->id);
    f.panel->toggleVisibilityForSelection();
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), QStringLiteral("显示对象"));
    QVERIFY(f.c->visible && f.l->visible);
    f.panel->toggleVisibilityForSelection();
    QCOMPARE(f.stack.text(1), QStringLiteral("隐藏对象"));
    // L has been locked since the fixture was built, yet it is shown and hidden along with C. A
    // lock does not exclude a node from this toggle, unlike duplicate and delete.
    QVERIFY(!f.c->visible && !f.l->visible);
    QCOMPARE(f.item(f.l->id)->checkState(1), Qt::Unchecked);
    // The locked node is included in the lock toggle too: not all locked, so lock both.
    f.panel->toggleLockForSelection();
    QCOMPARE(f.stack.text(2), QStringLiteral("锁定对象"));
    QVERIFY(f.c->locked && f.l->locked);
    f.panel->toggleLockForSelection();
    QCOMPARE(f.stack.text(3), QStringLiteral("解锁对象"));
    QVERIFY(!f.c->locked && !f.l->locked);
    // One undo takes back the fourth step, the unlocking, for both nodes together, because a
    // toggle over several nodes is a single entry on the stack.
    f.stack.undo();
    QVERIFY(f.c->locked && f.l->locked);
    QCOMPARE(f.item(f.c->id)->checkState(2), Qt::Checked);
}

void TestSceneTreePanel::incrementalUpdateMatchesRebuild()
{
    // Every kind of structure change, done and undone in a seeded random order; after each
    // the updated tree must be exactly the one a rebuild makes.
    Fixture f;
    // The fixed seed repeats the same choices on each run, so a failing round can be reproduced.
    QRandomGenerator random(20261216);
    // Starting with a closed branch makes the dumps cover remembered collapsed state, not just the
    // default of open groups.
    f.tree->collapseItem(f.item(f.g->id));
    // The dump is taken first from the updated tree and then from the rebuilt one. As the check
    // ends with a rebuild, each round starts from a fresh tree and a mismatch points to the step
    // just made, not to an earlier one.
    auto check = [&f](const char *step) {
        Fixture::settle();
        const QString updated = f.dump();
        f.panel->rebuildTree();
        const QString rebuilt = f.dump();
        KR_COMPARE_DUMP(updated, rebuilt);
        QVERIFY2(!updated.isEmpty(), step);
    };
    for (int round = 0; round < 60; ++round) {
        const QList<SceneNodePtr> nodes = f.scene.allNodes();
        // Removals can empty the scene, and then there is nothing to draw from. The choice stays
        // null, and the cases below either skip it or, when adding, fall back to the root level.
        const SceneNodePtr pick = nodes.isEmpty() ? nullptr
                                                  : nodes.at(random.bounded(int(nodes.size())));
        switch (random.bounded(7)) {
        case 0:
            // The index is drawn from -1, 0 and 1, where -1 appends. The new node goes under the
            // picked node when that is a group and becomes a root otherwise.
            f.stack.push(new AddNodeCommand(
                &f.scene, f.scene.makeMeshNode("M", cube(), {}),
                pick && pick->kind == NodeKind::Group ? pick->id : QString(),
                random.bounded(3) - 1, random.bounded(2), QStringLiteral("添加")));
            break;
        case 1:
            if (pick)
                f.stack.push(new RemoveNodesCommand(&f.scene, {pick->id}, QStringLiteral("删除")));
            break;
        case 2:
            if (pick) {
                f.scene.setSelectedNodes({pick->id}, pick->id);
                f.panel->duplicateSelectedObjects();
            }
            break;
        case 3:
            if (pick && nodes.size() > 1) {
                const SceneNodePtr other = nodes.at(random.bounded(int(nodes.size())));
                // The second node may be the same as the first, or one may lie inside the other.
                // Both are allowed on purpose of the check: whatever grouping makes of them, tree
                // and scene must agree.
                f.scene.setSelectedNodes({pick->id, other->id}, pick->id);
                f.panel->groupSelectedObjects();
            }
            break;
        case 4:
            if (pick && nodes.size() > 1) {
                const SceneNodePtr target = nodes.at(random.bounded(int(nodes.size())));
                // The target can be the picked node itself or one below it, so impossible moves
                // are tried as well. Nothing is assumed about their outcome except that the
                // updated tree still equals a rebuilt one.
                f.stack.push(new ReparentNodeCommand(
                    &f.scene, pick->id, target->kind == NodeKind::Group ? target->id : QString(),
                    random.bounded(3) - 1, QStringLiteral("移动")));
            }
            break;
        case 5:
            if (f.stack.canUndo())
                f.stack.undo();
            break;
        case 6:
            // Pushing a command discards whatever could be redone, so this has an effect only if
            // no push came after the last undo.
            if (f.stack.canRedo())
                f.stack.redo();
            break;
        }
        check("random edit");
        // A failed comparison inside the lambda leaves only the lambda, so the loop has to stop
        // itself. Otherwise one mismatch would be followed by more rounds of noise.
        if (QTest::currentTestFailed())
            return;
    }
    // A whole-scene load that keeps the ids but turns the group into its child's child.
    Fixture g;
    // Before the load the group holds A and B; afterwards A holds the group, which holds B. An
    // update that matches items by id has to place the group's item below its own former child, so
    // the order in which items are moved matters.
    Scene loaded;
    auto outer = std::make_shared<SceneNode>();
    outer->id = g.a->id;
    outer->name = QStringLiteral("外");
    outer->kind = NodeKind::Group;
    auto inner = std::make_shared<SceneNode>();
    inner->id = g.g->id;
    inner->name = QStringLiteral("内");
    inner->kind = NodeKind::Group;
    // B is copied, id included, so the scene being built does not share a node object with the
    // live one.
    auto leaf = std::make_shared<SceneNode>(*g.b);
    // Parents are added before their children, because addNode() names the parent by id and that
    // node has to exist already.
    loaded.addNode(outer, {}, -1);
    loaded.addNode(inner, outer->id, -1);
    loaded.addNode(leaf, inner->id, -1);
    g.scene.adoptFrom(loaded);
    Fixture::settle();
    QCOMPARE(g.treeNames(), QStringList({"外", ".内", "..B"}));
    const QString updated = g.dump();
    g.panel->rebuildTree();
    KR_COMPARE_DUMP(updated, g.dump());
}

void TestSceneTreePanel::scrollPositionSurvivesRebuild()
{
    Fixture f(false);
    for (int i = 0; i < 200; ++i)
        f.scene.createMeshNode(QStringLiteral("N%1").arg(i), Mesh(), {});
    Fixture::settle();
    QCOMPARE(f.itemCount(), 200);
    QScrollBar *bar = f.tree->verticalScrollBar();
    QVERIFY(bar->maximum() > 100);
    // The middle leaves room in both directions, so a jump to the top or to the bottom would show
    // up as a changed value.
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    f.panel->rebuildTree();
    QCOMPARE(bar->value(), kept);
    f.scene.createMeshNode(QStringLiteral("N"), Mesh(), {});
    Fixture::settle();
    // The new node is appended below the visible part. It lengthens the scroll range but must not
    // move the rows being looked at.
    QCOMPARE(bar->value(), kept);
}

void TestSceneTreePanel::hostileNames()
{
    Fixture f;
    // Ten thousand characters, and in the next name a line break, a tab, control characters and a
    // zero-width space. Names are to be kept as they are, neither shortened nor cleaned up in the
    // item text.
    const QString huge(10000, QChar(0x6728));
    const QString odd = QStringLiteral("a\nb\tc") + QChar(0x0001) + QChar(0x007f) + QChar(0x200b);
    f.scene.setSelectedNodes({f.a->id, f.c->id}, f.c->id);
    const QString before = test::sceneDump(f.scene);
    f.stack.push(new RenameNodeCommand(&f.scene, f.c->id, huge));
    f.stack.push(new RenameNodeCommand(&f.scene, f.a->id, odd));
    QCOMPARE(f.item(f.c->id)->text(0), huge);
    QCOMPARE(f.item(f.a->id)->text(0), odd);
    f.panel->rebuildTree();
    f.panel->duplicateSelectedObjects();
    Fixture::settle();
    const SceneNodePtr copy = f.scene.activeNode();
    QVERIFY(copy);
    // Compared with the copy's own name and not a literal, so the test checks that the tree shows
    // what the scene holds, whatever suffix the copy received.
    QCOMPARE(f.item(copy->id)->text(0), copy->name);
    // The editor shows the whole name and a commit without change pushes nothing.
    f.tree->setCurrentItem(f.item(f.c->id));
    f.panel->renameCurrentObject();
    auto *editor = openEditor(f);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    Fixture::settle();
    // Two renames and one duplication make three. The Return on an unchanged name adds none, which
    // also shows that the editor gave the 10,000 characters back unaltered.
    QCOMPARE(f.stack.count(), 3);
    QCOMPARE(f.c->name, huge);
    while (f.stack.canUndo())
        f.stack.undo();
    Fixture::settle();
    f.scene.setSelectedNodes({f.a->id, f.c->id}, f.c->id);
    KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
    QCOMPARE(f.item(f.c->id)->text(0), QStringLiteral("C"));
}

void TestSceneTreePanel::nodeRemovedWhileEditing()
{
    Fixture f;
    f.tree->setCurrentItem(f.item(f.a->id));
    f.panel->renameCurrentObject();
    // The structure update may destroy the editor together with its item. A QPointer becomes null
    // in that case, so the test can ask whether it still exists; a plain pointer would dangle.
    QPointer<QLineEdit> editor = openEditor(f);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("renamed"));
    // The node goes away under the editor (another view deletes it).
    f.stack.push(new RemoveNodesCommand(&f.scene, {f.g->id}, QStringLiteral("删除")));
    Fixture::settle();
    // Either outcome is accepted: the editor may be gone, or it may still be there. If it is,
    // committing it must not create a rename for a node that has left the scene.
    if (editor)
        QTest::keyClick(editor, Qt::Key_Return);
    Fixture::settle();
    QCOMPARE(f.stack.count(), 1);
    QVERIFY(!f.item(f.a->id));
    f.stack.undo();
    Fixture::settle();
    // Undoing the deletion brings the node back with its old name, so the typed text never reached
    // it.
    QCOMPARE(f.a->name, QStringLiteral("A"));
    QCOMPARE(f.treeNames(), QStringList({"组", ".A", ".B", "C", "L"}));

    // And the other way round: the edited node stays, another one goes.
    f.tree->setCurrentItem(f.item(f.a->id));
    f.panel->renameCurrentObject();
    editor = openEditor(f);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("kept"));
    f.stack.push(new RemoveNodesCommand(&f.scene, {f.c->id}, QStringLiteral("删除")));
    Fixture::settle();
    // This time the editor must survive. Removing C may not replace A's item or close its editor,
    // or the user would lose what was typed because of an unrelated change.
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    Fixture::settle();
    QCOMPARE(f.a->name, QStringLiteral("kept"));
    // The first deletion was undone and then dropped when the second one was pushed, which leaves
    // 1; the rename makes it 2.
    QCOMPARE(f.stack.count(), 2);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestSceneTreePanel::twoHundredThousandNodes()
{
    // 200 groups of 1000 empty meshes, loaded in one go.
    Scene loaded;
    for (int g = 0; g < 200; ++g) {
        auto group = std::make_shared<SceneNode>();
        group->id = QStringLiteral("group_%1").arg(g);
        group->name = group->id;
        group->kind = NodeKind::Group;
        for (int m = 0; m < 1000; ++m) {
            auto mesh = std::make_shared<SceneNode>();
            mesh->id = QStringLiteral("mesh_%1_%2").arg(g).arg(m);
            mesh->name = mesh->id;
            // The meshes are appended to the group directly and do not pass through addNode(), so
            // their parent id has to be filled in by hand to agree with the children list.
            mesh->parentId = group->id;
            group->children.append(mesh);
        }
        loaded.addNode(group, {}, -1);
    }
    Fixture f(false);
    // The panel exists already and is empty, so the whole load arrives as one structure update. It
    // yields 200 * (1 + 1000) = 200,200 items.
    f.scene.adoptFrom(loaded);
    Fixture::settle();
    QCOMPARE(f.itemCount(), 200 * 1001);
    // Select everything, hide it (one macro), delete it (one command), undo both.
    f.scene.selectAllObjects();
    QCOMPARE(f.tree->selectedItems().size(), 200 * 1001);
    f.panel->toggleVisibilityForSelection();
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.item(QStringLiteral("mesh_7_7"))->checkState(1), Qt::Unchecked);
    // The selection holds each group as well as its children, so the deletion has to cope with
    // nodes whose parent goes too, and still end up as a single command.
    f.panel->deleteSelectedObjects();
    Fixture::settle();
    QCOMPARE(f.itemCount(), 0);
    QCOMPARE(f.stack.count(), 2);
    f.stack.undo();
    Fixture::settle();
    QCOMPARE(f.itemCount(), 200 * 1001);
    f.stack.undo();
    // The first undo brought the nodes back still hidden, and this second one takes back the
    // hiding. It changes a property only, so the item is right without another settle().
    QCOMPARE(f.item(QStringLiteral("mesh_7_7"))->checkState(1), Qt::Checked);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestSceneTreePanel::checkBoxesShowOnDarkRows()
{
    // In the application's dark theme (applied last, for this test alone) every check box
    // stands out from its row, checked or not, on plain and selected rows: its outline
    // differs clearly from the row's ground, and a checked box shows the accent.
    applyTheme(false);
    // Built after the theme is applied, so the panel takes its colours and check box geometry from
    // the dark theme from the start.
    Fixture f;
    f.scene.setSelectedNodes({f.b->id}, f.b->id);
    Fixture::settle();
    const QImage image = f.tree->viewport()->grab().toImage();
    const qreal dpr = f.tree->viewport()->devicePixelRatioF();
    const QColor accent = theme().accent;
    // Sum of the differences in red, green and blue, from 0 for equal colours to 765 between black
    // and white. Alpha is ignored, as the picture is taken of a painted viewport.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
               + std::abs(a.blue() - b.blue());
    };
    // The last field is the expected state, written down by hand and not read from the item, so a
    // wrong state in the tree also fails.
    struct Box {
        QString id;
        int column;
        bool checked;
    };
    // C: a plain row, visible and unlocked; B: the selected row; L: locked.
    const QList<Box> boxes = {{f.c->id, 1, true}, {f.c->id, 2, false}, {f.b->id, 1, true},
                              {f.b->id, 2, false}, {f.l->id, 2, true}};
    for (const Box &box : boxes) {
        const QRect cell = f.tree->visualRect(f.tree->indexFromItem(f.item(box.id), box.column));
        const QPoint centre = f.checkCentre(box.id, box.column);
        // The row's background is read near the corner of the cell, two pixels in, away from the
        // centre of the box. Selected and plain rows are thus each measured against their own
        // ground.
        const QColor ground = image.pixelColor((QPointF(cell.left() + 2, cell.top() + 2) * dpr).toPoint());
        int outline = 0, accented = 0;
        // Scans 17 by 17 logical points around the centre. One sample is taken per logical point,
        // so the counts and their limits do not grow with the display's scale factor.
        for (int y = centre.y() - 8; y <= centre.y() + 8; ++y)
            for (int x = centre.x() - 8; x <= centre.x() + 8; ++x) {
                const QColor c = image.pixelColor((QPointF(x, y) * dpr).toPoint());
                // The comparison adds 1 or 0. A pixel in the accent colour can count here as well,
                // if it is far enough from the ground.
                outline += distance(c, ground) > 150;
                accented += distance(c, accent) < 40;
            }
        const QString where = QStringLiteral("%1 column %2").arg(f.item(box.id)->text(0)).arg(box.column);
        QVERIFY2(outline >= 24, qPrintable(where + QStringLiteral(": %1 pixels").arg(outline)));
        // Works in both directions: a checked box needs at least 40 accent pixels, and an
        // unchecked one must stay below 40, so it cannot be mistaken for a ticked one.
        QVERIFY2((accented >= 40) == box.checked,
                 qPrintable(where + QStringLiteral(": %1 accent pixels").arg(accented)));
    }
}

// Creates the QApplication that widgets need and runs the slots. The class is declared in a source
// file, so its generated moc code has to be included after it.
QTEST_MAIN(TestSceneTreePanel)
#include "tst_scene_tree_panel.moc"
