// Draws the active mesh's texture layout over a checkerboard: per-corner UVs when the mesh has
// them, else per-vertex UVs, with the selected faces (face mode) highlighted and a footer line
// naming the kind of UVs and the face counts. It holds only the scene pointer and repaints on
// the scene's signals; it never changes the document.
#pragma once

#include <QWidget>

namespace kr {

class Scene;

class UVViewer : public QWidget
{
    Q_OBJECT

public:
    // The scene is not owned and must outlive the viewer.
    explicit UVViewer(Scene *scene, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(340, 360); }
    QSize minimumSizeHint() const override { return QSize(280, 280); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Scene *scene = nullptr;
};

} // namespace kr
