/*
 * Builds the fixed list of steps once in the constructor and then moves a position through it. The
 * finished flag is separate from the position: next() sets it on the last step without moving, and
 * previous(), setIndex() and restart() clear it. A constant table translates between actions and
 * their text ids in both directions.
 */
#include "services/Tutorial.h"

#include <algorithm>
#include <array>

namespace kr {

namespace {

struct ActionName
{
    TutorialAction action;
    const char *id;
};

// In enumeration order, which is also the search order of actionFromId.
constexpr std::array<ActionName, 8> kActionNames = {{
    {TutorialAction::None, "none"},
    {TutorialAction::AddCube, "add-cube"},
    {TutorialAction::SelectMove, "select-move"},
    {TutorialAction::FaceMode, "face-mode"},
    {TutorialAction::AddSubdivision, "add-subdivision"},
    {TutorialAction::OpenMaterial, "open-material"},
    {TutorialAction::OpenHistory, "open-history"},
    {TutorialAction::OpenSettings, "open-settings"},
}};

// The literals hold Chinese text in UTF-8, so a Latin-1 conversion would garble them.
TutorialStep makeStep(const char *title, const char *body, const char *hint,
                      TutorialAction action, const char *actionLabel)
{
    return TutorialStep{QString::fromUtf8(title), QString::fromUtf8(body), QString::fromUtf8(hint),
                        action, QString::fromUtf8(actionLabel)};
}

} // namespace

QString Tutorial::actionId(TutorialAction action)
{
    const int value = int(action);
    // The value is used directly as a table index, so row n must hold the action with value n. The
    // check keeps out-of-range casts such as -1 or 8 away from the table.
    if (value < 1 || value >= int(kActionNames.size()))
        return QStringLiteral("none");
    return QString::fromLatin1(kActionNames[size_t(value)].id);
}

bool Tutorial::actionFromId(const QString &id, TutorialAction *out)
{
    for (const ActionName &name : kActionNames) {
        if (id == QLatin1String(name.id)) {
            if (out)
                *out = name.action;
            return true;
        }
    }
    return false;
}

// "none" is in the table too, so it counts as known.
bool Tutorial::isKnownAction(const QString &id)
{
    return actionFromId(id, nullptr);
}

Tutorial::Tutorial()
{
    m_steps.reserve(8);
    // The walk follows the main workflow, so the step order differs from the action order.
    m_steps.append(makeStep(
        "建立第一个形体", "点“添加立方体”，视口中心会出现一个立方体，左侧场景树里同时出现它的名字。",
        "六种图元都带参数对话框；圆柱、圆锥、球可以先定段数。", TutorialAction::AddCube,
        "添加立方体"));
    m_steps.append(makeStep("选中并移动",
                            "对象已被选中。按 W 切到移动，拖动 gizmo 的箭头把立方体挪开一点。",
                            "按 E 旋转、R 缩放；一次拖拽只产生一条撤销记录。",
                            TutorialAction::SelectMove, "选中并切到移动"));
    // This step has index 2 but action value 4, so the action has to be read from the step and not
    // derived from its index.
    m_steps.append(makeStep(
        "看到修改器结果", "加一个 2 级细分，立方体立刻变圆滑。对象模式显示的是修改器求值后的结果。",
        "不满可以撤销，或到“修改器”页签调级别。", TutorialAction::AddSubdivision,
        "加细分（2 级）"));
    m_steps.append(makeStep(
        "进入面编辑", "按 4 进入面模式，点选或框选面；Delete 删除，挤出与倒角在“编辑算子”里。",
        "组件模式编辑的是源网格，对象模式看的是求值结果——这个分工是有意的。",
        TutorialAction::FaceMode, "切到面模式"));
    m_steps.append(makeStep(
        "材质与 UV", "“材质”页签改基础色与粗糙度，可嵌入 PNG 贴图；“UV”页签检查展开结果。",
        "导出时材质槽与逐角 UV 会一起写出。", TutorialAction::OpenMaterial, "打开材质页签"));
    m_steps.append(makeStep("导出并核对", "文件菜单导出 OBJ 或 glTF，后台执行并显示真实进度，可取消。",
                            "成功与否以“运行历史”为准，失败会写明原因。",
                            TutorialAction::OpenHistory, "打开运行历史"));
    m_steps.append(makeStep("保存与恢复",
                            "Ctrl+S 保存；覆盖前会生成 .bak。异常退出后下次启动会提示恢复。",
                            "首选项可调自动保存间隔，或开启“减少动态效果”。",
                            TutorialAction::OpenSettings, "打开首选项"));
    m_steps.append(makeStep(
        "工作区与快捷键",
        "左侧场景树，中间视口，右侧属性/材质/UV/修改器页签，底部是统计与自动保存状态。",
        "1/2/3/4 切选择模式，W/E/R 切变换，F 聚焦，F1 重开本教程。", TutorialAction::None, ""));
}

const TutorialStep &Tutorial::current() const
{
    // Being static, it outlives the call, so the returned reference stays valid.
    static const TutorialStep empty;
    if (m_steps.isEmpty())
        return empty;
    // std::clamp needs a lower bound no greater than the upper one; with no steps the range would
    // be 0 to -1, hence the early return above.
    return m_steps.at(std::clamp(m_index, 0, count() - 1));
}

void Tutorial::next()
{
    if (m_steps.isEmpty())
        return;
    // With eight steps, seven calls lead from index 0 to 7, and the eighth sets the flag while the
    // index stays at 7.
    if (m_index < count() - 1)
        ++m_index;
    else
        m_finished = true;
}

void Tutorial::previous()
{
    // The flag is cleared even at index 0. After finishing on index 7, one call leads to 6.
    m_finished = false;
    if (m_index > 0)
        --m_index;
}

void Tutorial::setIndex(int i)
{
    if (m_steps.isEmpty())
        return;
    m_finished = false;
    // For example, 99 gives 7 and -4 gives 0.
    m_index = std::clamp(i, 0, count() - 1);
}

void Tutorial::restart()
{
    m_index = 0;
    m_finished = false;
}

// Leaves the index alone, so the walk can be ended from any step.
void Tutorial::markFinished()
{
    m_finished = true;
}

} // namespace kr
