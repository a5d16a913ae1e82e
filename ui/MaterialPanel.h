// The scene's material slots (name, base colour, roughness, an embedded PNG colour texture),
// the assignment of the current slot to faces or objects, and the two one-click UV unwraps.
// The panel keeps no scene data beyond the index of the current slot: it refreshes from the
// Scene's signals and changes the document only by pushing one undo command per edit.
#pragma once

#include "scene/Scene.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QUndoStack;

namespace kr {

class MaterialPanel : public QWidget
{
    Q_OBJECT

public:
    // Neither pointer is owned; both must outlive the panel.
    MaterialPanel(Scene *scene, QUndoStack *undoStack, QWidget *parent = nullptr);
    ~MaterialPanel() override;

    // Makes slot `index` current when 0 <= index < material count; otherwise nothing.
    void selectMaterial(int index);
    void reloadMaterials() { refreshMaterialList(); }

    // The current slot clamped into the material list: 0 without a scene, -1 for an empty list.
    int currentMaterialIndex() const;
    // A copy of the current material, or a default material with an empty id when there is none.
    Material currentMaterial() const;

    // "%1 B" below 1024, else KB or MB with one decimal.
    static QString formatBytes(qint64 bytes);

    // Largest side of a stored texture; larger pictures are scaled down to fit.
    static constexpr int kMaxTextureSide = 4096;

public slots:
    void refreshMaterialList();
    void refreshFields();
    void refreshSelectionInfo();
    void addMaterialSlot();
    // Reports "默认材质槽不可删除" for slot 0.
    void removeMaterialSlot();
    void chooseBaseColor();
    void commitName();
    void commitRoughness();
    // Asks for a picture file, decodes it with its stored orientation applied, fits it into
    // 4096 x 4096 and stores it as PNG bytes. A file that is not a picture, is damaged, or
    // whose decoded size would exceed the image allocation limit leaves the scene unchanged
    // and reports why in a status message beginning "无法读取贴图：".
    void loadTexture();
    void clearTexture();
    // Face mode: the selected faces of the active mesh; otherwise every face of the selected
    // (or active) unlocked meshes. One command for all of them.
    void assignMaterial();
    void unwrapCube();
    void unwrapPlanar();

signals:
    void statusMessage(const QString &text);

private:
    void updateTexturePreview();
    QIcon materialIcon(const Material &material) const;
    void pushMaterialChange(const Material &material, const QString &text);
    void unwrapActive(bool cube);
    // A reduced copy of a material's texture (at most 256 pixels a side), decoded once per
    // distinct PNG; null when the bytes do not decode.
    QImage textureThumbnail(const Material &material) const;

    Scene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    QListWidget *materialList = nullptr;
    QLineEdit *nameEdit = nullptr;
    QPushButton *colorButton = nullptr;
    QDoubleSpinBox *roughnessSpin = nullptr;
    QLabel *texturePreview = nullptr;
    QLabel *textureInfoLabel = nullptr;
    QLabel *selectionInfoLabel = nullptr;
    QPushButton *assignButton = nullptr;
    QPushButton *removeSlotButton = nullptr;
    int currentIndex = 0;
    bool updating = false;

    // Derived pixels only, keyed by material id; an entry is used only while the material
    // still holds the same bytes, so it never stands in for the document.
    struct Thumbnail {
        QByteArray png;
        QImage image;
    };
    mutable QHash<QString, Thumbnail> thumbnails;
};

} // namespace kr
