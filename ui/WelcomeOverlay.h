// Darkens an empty scene and offers four ways to start: a new cube, opening a scene,
// importing an OBJ file, the tutorial. Always covers its parent (the viewport) and takes the
// parent's mouse input while shown; updateForScene() decides when that is.
#pragma once

#include <QWidget>

class QFrame;

namespace kr {

class WelcomeOverlay : public QWidget
{
    Q_OBJECT

public:
    // Starts hidden over the whole of `parent`, whose resizes it follows.
    explicit WelcomeOverlay(QWidget *parent);

    // Visible exactly when the scene has no mesh and the welcome is wanted.
    void updateForScene(int meshCount, bool showWelcome);

    QFrame *card() const { return m_card; }

signals:
    void createCubeRequested();
    void openSceneRequested();
    void importObjRequested();
    void tutorialRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Clicks, drags and wheel turns stop here instead of reaching the viewport below.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void coverParent();

    QWidget *m_covered = nullptr;
    QFrame *m_card = nullptr;
};

} // namespace kr
