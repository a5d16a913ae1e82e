/*
 * Checks the tutorial's fixed content and the rules for walking through it, mostly with data
 * tables. A function whose name ends in "_data" declares typed columns and adds rows; Qt Test then
 * runs the function of the same name once per row, and QFETCH reads the values back by column
 * name. Each test builds its own Tutorial, so neither index nor finished flag carries over between
 * rows. The step texts are compared literally, which means a change of wording in the tutorial has
 * to be repeated in the table. The id tests call static functions and need no Tutorial at all.
 */
#include "services/Tutorial.h"

#include <QtTest>

using namespace kr;

// Lets a QVariant carry the enum, which addColumn<TutorialAction> and QFETCH depend on. The macro
// specialises a template and so has to stand at global scope, with the type's name fully
// qualified.
Q_DECLARE_METATYPE(kr::TutorialAction)

class TestTutorial : public QObject
{
    Q_OBJECT

private slots:
    void stepTexts_data();
    void stepTexts();
    void walkingPastTheEnd();
    void setIndexClamps_data();
    void setIndexClamps();
    void actionIds_data();
    void actionIds();
    void unknownIds_data();
    void unknownIds();
};

void TestTutorial::stepTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<TutorialAction>("action");
    QTest::addColumn<QString>("actionLabel");

    QTest::newRow("step 1") << 1 << "建立第一个形体"
        << "点“添加立方体”，视口中心会出现一个立方体，左侧场景树里同时出现它的名字。"
        << "六种图元都带参数对话框；圆柱、圆锥、球可以先定段数。" << TutorialAction::AddCube << "添加立方体";
    QTest::newRow("step 2") << 2 << "选中并移动"
        << "对象已被选中。按 W 切到移动，拖动 gizmo 的箭头把立方体挪开一点。"
        << "按 E 旋转、R 缩放；一次拖拽只产生一条撤销记录。" << TutorialAction::SelectMove << "选中并切到移动";
    QTest::newRow("step 3") << 3 << "看到修改器结果"
        << "加一个 2 级细分，立方体立刻变圆滑。对象模式显示的是修改器求值后的结果。"
        << "不满可以撤销，或到“修改器”页签调级别。" << TutorialAction::AddSubdivision << "加细分（2 级）";
    QTest::newRow("step 4") << 4 << "进入面编辑"
        << "按 4 进入面模式，点选或框选面；Delete 删除，挤出与倒角在“编辑算子”里。"
        << "组件模式编辑的是源网格，对象模式看的是求值结果——这个分工是有意的。" << TutorialAction::FaceMode << "切到面模式";
    QTest::newRow("step 5") << 5 << "材质与 UV"
        << "“材质”页签改基础色与粗糙度，可嵌入 PNG 贴图；“UV”页签检查展开结果。"
        << "导出时材质槽与逐角 UV 会一起写出。" << TutorialAction::OpenMaterial << "打开材质页签";
    QTest::newRow("step 6") << 6 << "导出并核对"
        << "文件菜单导出 OBJ 或 glTF，后台执行并显示真实进度，可取消。"
        << "成功与否以“运行历史”为准，失败会写明原因。" << TutorialAction::OpenHistory << "打开运行历史";
    QTest::newRow("step 7") << 7 << "保存与恢复"
        << "Ctrl+S 保存；覆盖前会生成 .bak。异常退出后下次启动会提示恢复。"
        << "首选项可调自动保存间隔，或开启“减少动态效果”。" << TutorialAction::OpenSettings << "打开首选项";
    // The closing step offers nothing to trigger: None goes with an empty label, the one row in
    // which both are empty.
    QTest::newRow("step 8") << 8 << "工作区与快捷键"
        << "左侧场景树，中间视口，右侧属性/材质/UV/修改器页签，底部是统计与自动保存状态。"
        << "1/2/3/4 切选择模式，W/E/R 切变换，F 聚焦，F1 重开本教程。" << TutorialAction::None << "";
}

void TestTutorial::stepTexts()
{
    QFETCH(int, number);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, hint);
    QFETCH(TutorialAction, action);
    QFETCH(QString, actionLabel);

    Tutorial tutorial;
    // Checked before the list is indexed: with eight steps, number - 1 runs from 0 to 7 and at()
    // stays in range.
    QCOMPARE(tutorial.count(), 8);
    const TutorialStep &step = tutorial.steps().at(number - 1);
    QCOMPARE(step.title, title);
    QCOMPARE(step.body, body);
    QCOMPARE(step.hint, hint);
    QCOMPARE(step.action, action);
    QCOMPARE(step.actionLabel, actionLabel);
    // Works in both directions: an action without a label fails, and so does a label without an
    // action.
    QCOMPARE(step.actionLabel.isEmpty(), step.action == TutorialAction::None);

    tutorial.setIndex(number - 1);
    // Compares addresses, not contents. current() has to return a reference to the element inside
    // steps(); an equal copy would fail here.
    QCOMPARE(&tutorial.current(), &tutorial.steps().at(number - 1));
}

void TestTutorial::walkingPastTheEnd()
{
    Tutorial tutorial;
    QCOMPARE(tutorial.index(), 0);
    QVERIFY(!tutorial.finished());
    tutorial.previous(); // already first
    QCOMPARE(tutorial.index(), 0);

    // Seven calls lead from index 0 to 7. Arriving on the last step does not yet finish the
    // tutorial; that takes one more next().
    for (int i = 1; i < 8; ++i) {
        tutorial.next();
        QCOMPARE(tutorial.index(), i);
        QVERIFY(!tutorial.finished());
    }
    tutorial.next(); // on the last step
    QCOMPARE(tutorial.index(), 7);
    QVERIFY(tutorial.finished());
    QCOMPARE(tutorial.current().title, QStringLiteral("工作区与快捷键"));
    tutorial.next();
    QCOMPARE(tutorial.index(), 7);

    // Going back from the finished state both clears the flag and moves, from 7 to 6.
    tutorial.previous();
    QVERIFY(!tutorial.finished());
    QCOMPARE(tutorial.index(), 6);

    // markFinished() sets the flag and leaves the index at 6, while restart() resets the two
    // together.
    tutorial.markFinished();
    QVERIFY(tutorial.finished());
    QCOMPARE(tutorial.index(), 6);
    tutorial.restart();
    QCOMPARE(tutorial.index(), 0);
    QVERIFY(!tutorial.finished());
}

void TestTutorial::setIndexClamps_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    // Requests outside 0 to 7 land on the nearer end: -3 gives 0 and 99 gives 7. Inside the range,
    // the last index 7 included, they are kept.
    QTest::newRow("-3") << -3 << 0;
    QTest::newRow("99") << 99 << 7;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("7") << 7 << 7;
}

void TestTutorial::setIndexClamps()
{
    QFETCH(int, requested);
    QFETCH(int, expected);
    Tutorial tutorial;
    // Finished beforehand on purpose. A fresh Tutorial is unfinished anyway, so the last check
    // would otherwise prove nothing about setIndex() clearing the flag.
    tutorial.markFinished();
    tutorial.setIndex(requested);
    QCOMPARE(tutorial.index(), expected);
    QVERIFY(!tutorial.finished());
}

void TestTutorial::actionIds_data()
{
    // Pins the numeric values as well as the ids. The numbers do not follow the order of the
    // steps: AddSubdivision is 4 but belongs to step 3, and FaceMode is 3 but belongs to step 4.
    QTest::addColumn<TutorialAction>("action");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("id");
    QTest::newRow("none") << TutorialAction::None << 0 << "none";
    QTest::newRow("add-cube") << TutorialAction::AddCube << 1 << "add-cube";
    QTest::newRow("select-move") << TutorialAction::SelectMove << 2 << "select-move";
    QTest::newRow("face-mode") << TutorialAction::FaceMode << 3 << "face-mode";
    QTest::newRow("add-subdivision") << TutorialAction::AddSubdivision << 4 << "add-subdivision";
    QTest::newRow("open-material") << TutorialAction::OpenMaterial << 5 << "open-material";
    QTest::newRow("open-history") << TutorialAction::OpenHistory << 6 << "open-history";
    QTest::newRow("open-settings") << TutorialAction::OpenSettings << 7 << "open-settings";
}

void TestTutorial::actionIds()
{
    QFETCH(TutorialAction, action);
    QFETCH(int, value);
    QFETCH(QString, id);
    QCOMPARE(int(action), value);
    QCOMPARE(Tutorial::actionId(action), id);
    // Starts from a value other than the expected one, so that a lookup which returns true without
    // writing its result is caught. The OpenSettings row needs a different start for the same
    // reason.
    TutorialAction found = TutorialAction::OpenSettings;
    if (action == TutorialAction::OpenSettings)
        found = TutorialAction::AddCube;
    QVERIFY(Tutorial::actionFromId(id, &found));
    QCOMPARE(found, action);
    // The output pointer is optional; with null the call only answers whether the id exists.
    QVERIFY(Tutorial::actionFromId(id, nullptr));
    QVERIFY(Tutorial::isKnownAction(id));
}

void TestTutorial::unknownIds_data()
{
    // Matching is exact: no case folding, no trimming, and the enumerator's C++ name is not
    // accepted in place of its id.
    QTest::addColumn<QString>("id");
    QTest::newRow("other case") << "Open-History";
    QTest::newRow("upper case") << "NONE";
    QTest::newRow("empty") << "";
    QTest::newRow("padded") << " add-cube";
    QTest::newRow("enumerator name") << "OpenHistory";
}

void TestTutorial::unknownIds()
{
    QFETCH(QString, id);
    TutorialAction out = TutorialAction::FaceMode;
    QVERIFY(!Tutorial::actionFromId(id, &out));
    QCOMPARE(out, TutorialAction::FaceMode); // left alone
    QVERIFY(!Tutorial::isKnownAction(id));
    // Values outside the enumeration are named "none".
    QCOMPARE(Tutorial::actionId(TutorialAction(42)), QStringLiteral("none"));
    QCOMPARE(Tutorial::actionId(TutorialAction(-1)), QStringLiteral("none"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTutorial)
#include "tst_tutorial.moc"
