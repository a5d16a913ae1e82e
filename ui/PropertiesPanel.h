// The active node's identity (name, kind, parent path, topology) and its local transform as
// nine number fields. It never owns scene data: it refreshes from the Scene's signals and
// changes it only by pushing undo commands, one per committed change and none for a field that
// was left unchanged.
#pragma once

#include "scene/Scene.h"

#include <QString>
#include <QWidget>

#include <array>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QUndoStack;

namespace kr {

class PropertiesPanel : public QWidget
{
    Q_OBJECT

public:
    // Neither pointer is owned; both must outlive the panel.
    PropertiesPanel(Scene *scene, QUndoStack *undoStack, QWidget *parent = nullptr);
    ~PropertiesPanel() override;

public slots:
    void refresh();
    // Renames the active node to the trimmed text; a blank or unchanged text puts the name back.
    void commitName();
    // One "数值变换" command when a field holds a value other than the one last shown for it.
    void commitTransform();

signals:
    void statusMessage(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    void onNodeChanged(const QString &id);
    // The edge count when it is known or the panel can be seen (counting it then); else
    // kCountWhenShown, or kCountAfterFrame for a large mesh whose count follows the frame.
    int edgeCountOf(const Mesh &mesh);
    static constexpr int kCountWhenShown = -1;
    static constexpr int kCountAfterFrame = -2;
    QDoubleSpinBox *makeSpinBox(double minimum, double maximum, double step, int decimals,
                                const QString &suffix);
    void setFieldsEnabled(bool enabled);
    QDoubleSpinBox *spinAt(int field) const;

    Scene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLabel *typeLabel = nullptr;
    QLabel *parentLabel = nullptr;
    QLabel *topologyLabel = nullptr;
    QLabel *worldLabel = nullptr;
    QLabel *selectionCountLabel = nullptr;
    std::array<QDoubleSpinBox *, 3> positionSpins{};
    std::array<QDoubleSpinBox *, 3> rotationSpins{};
    std::array<QDoubleSpinBox *, 3> scaleSpins{};
    bool updating = false;
    // What refresh() last put into each field (position, rotation, scale; x, y, z). A spin box
    // rounds to its decimals and clamps to its range, so comparing its value with the node
    // would see a change in a field the user never touched.
    std::array<double, 9> shownValues{};
    // Edge counts of the last two meshes counted (undo and redo flip between two), keyed by
    // the face list itself: the copy held here shares it, so any change to a node's faces
    // gives that node a list of its own. The vertex count is part of the key because sides
    // through a missing vertex do not count.
    struct EdgeCount {
        QList<QList<int>> faces;
        qsizetype vertexCount = -1;
        int edges = 0;
    };
    std::array<EdgeCount, 2> edgeCounts;
    // A refresh while the panel sat hidden in a shown window (a background tab, a closed dock)
    // left the topology line for later: counting edges waits until someone can see it.
    bool topologyPending = false;
    // Counting the edges of a large mesh waits until the window has painted the change: an
    // event below the repaint's priority is on its way (countAfterFramePosted), and when it
    // arrives the count is made (countNow).
    bool countAfterFramePosted = false;
    bool countNow = false;
};

} // namespace kr
