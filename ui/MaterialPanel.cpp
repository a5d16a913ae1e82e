#include "ui/MaterialPanel.h"

#include "geometry/UVUnwrap.h"
#include "scene/MaterialCommands.h"
#include "scene/MeshEditCommand.h"

#include <QBuffer>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cmath>

namespace kr {

namespace {

constexpr int kThumbnailSide = 256;

QPushButton *makeButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    return button;
}

QString readerProblem(QImageReader::ImageReaderError error)
{
    switch (error) {
    case QImageReader::FileNotFoundError: return QStringLiteral("文件不存在或无法打开");
    case QImageReader::DeviceError: return QStringLiteral("读取文件失败");
    case QImageReader::UnsupportedFormatError: return QStringLiteral("文件不是可识别的图片格式");
    case QImageReader::InvalidDataError: return QStringLiteral("图片数据损坏或不完整");
    case QImageReader::UnknownError: break;
    }
    return QStringLiteral("图片无法解码");
}

// Scales an image down so that neither side exceeds `side`, keeping the aspect ratio; a
// side never drops below one pixel, so a 100000 x 1 strip stays a picture.
QImage fitInto(const QImage &image, int side)
{
    if (image.width() <= side && image.height() <= side)
        return image;
    const double factor = double(side) / double(qMax(image.width(), image.height()));
    const int w = qBound(1, int(std::lround(image.width() * factor)), side);
    const int h = qBound(1, int(std::lround(image.height() * factor)), side);
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Decodes a picture file with its stored orientation applied, fits it into maxSide and
// encodes it as PNG. The size is read from the header first: a picture whose decoded pixels
// (or the 32-bit copy that smooth scaling works on) would exceed the reader's allocation
// limit is refused before any pixel is decoded.
bool readTextureAsPng(const QString &path, int maxSide, QByteArray *png, QString *error)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);

    const QSize size = reader.size();
    if (size.isValid()) {
        const int limitMb = QImageReader::allocationLimit() > 0 ? QImageReader::allocationLimit()
                                                                 : 256;
        const QImage::Format format = reader.imageFormat();
        const int bits = format == QImage::Format_Invalid
                             ? 32
                             : int(QImage::toPixelFormat(format).bitsPerPixel());
        const qint64 bytesPerPixel = qMax<qint64>(4, bits / 8);
        const qint64 bytes = qint64(size.width()) * qint64(size.height()) * bytesPerPixel;
        if (bytes > qint64(limitMb) * 1024 * 1024) {
            if (error)
                *error = QStringLiteral("无法读取贴图：图片尺寸 %1 × %2 过大，解码约需 %3 MB，"
                                        "超过 %4 MB 的内存上限；请先把图片缩小到 %5 × %5 以内")
                             .arg(size.width())
                             .arg(size.height())
                             .arg((bytes + 1024 * 1024 - 1) / (1024 * 1024))
                             .arg(limitMb)
                             .arg(maxSide);
            return false;
        }
    }

    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("无法读取贴图：%1（%2）")
                         .arg(readerProblem(reader.error()), reader.errorString());
        return false;
    }
    image = fitInto(image, maxSide);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("无法把贴图编码为 PNG");
        return false;
    }
    *png = bytes;
    return true;
}

} // namespace

MaterialPanel::MaterialPanel(Scene *scene, QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent), scene(scene), undoStack(undoStack)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(9);

    // Header: title and the slot buttons.
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("材质槽"), this);
    title->setObjectName(QStringLiteral("panelTitle"));
    auto *addSlotButton = makeButton(QStringLiteral("+ 槽"), QStringLiteral("material.addSlot"),
                                     this);
    addSlotButton->setToolTip(QStringLiteral("添加一个材质槽"));
    removeSlotButton = makeButton(QStringLiteral("− 槽"), QStringLiteral("material.removeSlot"),
                                  this);
    removeSlotButton->setToolTip(QStringLiteral("删除当前材质槽（默认槽不可删除）"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(addSlotButton);
    header->addWidget(removeSlotButton);
    outer->addLayout(header);

    materialList = new QListWidget(this);
    materialList->setObjectName(QStringLiteral("materialList"));
    materialList->setIconSize(QSize(20, 20));
    materialList->setMinimumHeight(84);
    materialList->setMaximumHeight(126);
    outer->addWidget(materialList);

    // Properties of the current slot.
    auto *properties = new QGroupBox(QStringLiteral("材质属性"), this);
    auto *form = new QFormLayout(properties);
    form->setContentsMargins(10, 14, 10, 10);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(7);
    nameEdit = new QLineEdit(properties);
    nameEdit->setObjectName(QStringLiteral("material.name"));
    colorButton = makeButton(QStringLiteral("颜色…"), QStringLiteral("material.color"),
                             properties);
    colorButton->setMinimumHeight(26);
    roughnessSpin = new QDoubleSpinBox(properties);
    roughnessSpin->setObjectName(QStringLiteral("material.roughness"));
    roughnessSpin->setRange(0.0, 1.0);
    roughnessSpin->setSingleStep(0.05);
    roughnessSpin->setDecimals(2);
    roughnessSpin->setValue(0.55);
    roughnessSpin->setKeyboardTracking(false);
    texturePreview = new QLabel(properties);
    texturePreview->setObjectName(QStringLiteral("texturePreview"));
    texturePreview->setFixedSize(112, 84);
    texturePreview->setAlignment(Qt::AlignCenter);
    textureInfoLabel = new QLabel(QStringLiteral("无贴图"), properties);
    textureInfoLabel->setObjectName(QStringLiteral("mutedLabel"));
    textureInfoLabel->setWordWrap(true);
    auto *textureButtons = new QHBoxLayout;
    auto *loadButton = makeButton(QStringLiteral("加载贴图…"),
                                  QStringLiteral("material.loadTexture"), properties);
    auto *clearButton = makeButton(QStringLiteral("移除"), QStringLiteral("material.clearTexture"),
                                   properties);
    textureButtons->addWidget(loadButton);
    textureButtons->addWidget(clearButton);
    textureButtons->addStretch(1);
    form->addRow(QStringLiteral("名称"), nameEdit);
    form->addRow(QStringLiteral("基础色"), colorButton);
    form->addRow(QStringLiteral("粗糙度"), roughnessSpin);
    form->addRow(QStringLiteral("颜色贴图"), texturePreview);
    form->addRow(textureInfoLabel);
    form->addRow(textureButtons);
    outer->addWidget(properties);

    assignButton = makeButton(QStringLiteral("把当前槽分配给所选"), QStringLiteral("material.assign"),
                              this);
    assignButton->setToolTip(
        QStringLiteral("面模式下只分配给已选面；其它情况分配给活动/所选网格对象。"));
    outer->addWidget(assignButton);
    selectionInfoLabel = new QLabel(this);
    selectionInfoLabel->setObjectName(QStringLiteral("mutedLabel"));
    selectionInfoLabel->setWordWrap(true);
    outer->addWidget(selectionInfoLabel);

    auto *unwrapBox = new QGroupBox(QStringLiteral("UV 展开"), this);
    auto *unwrapLayout = new QVBoxLayout(unwrapBox);
    unwrapLayout->setContentsMargins(10, 14, 10, 10);
    unwrapLayout->setSpacing(7);
    auto *cubeButton = makeButton(QStringLiteral("UV 立方体展开"),
                                  QStringLiteral("material.unwrapCube"), unwrapBox);
    cubeButton->setToolTip(QStringLiteral("逐面按法线主方向投影并打包到 0–1 图集；保留拓扑。"));
    auto *planarButton = makeButton(QStringLiteral("UV 平面展开"),
                                    QStringLiteral("material.unwrapPlanar"), unwrapBox);
    planarButton->setToolTip(QStringLiteral("全物体单一投影轴，保持跨面 UV 连续。"));
    unwrapLayout->addWidget(cubeButton);
    unwrapLayout->addWidget(planarButton);
    outer->addWidget(unwrapBox);
    outer->addStretch(1);

    connect(addSlotButton, &QPushButton::clicked, this, &MaterialPanel::addMaterialSlot);
    connect(removeSlotButton, &QPushButton::clicked, this, &MaterialPanel::removeMaterialSlot);
    connect(colorButton, &QPushButton::clicked, this, &MaterialPanel::chooseBaseColor);
    connect(loadButton, &QPushButton::clicked, this, &MaterialPanel::loadTexture);
    connect(clearButton, &QPushButton::clicked, this, &MaterialPanel::clearTexture);
    connect(assignButton, &QPushButton::clicked, this, &MaterialPanel::assignMaterial);
    connect(cubeButton, &QPushButton::clicked, this, &MaterialPanel::unwrapCube);
    connect(planarButton, &QPushButton::clicked, this, &MaterialPanel::unwrapPlanar);
    connect(nameEdit, &QLineEdit::editingFinished, this, &MaterialPanel::commitName);
    connect(roughnessSpin, &QDoubleSpinBox::editingFinished, this,
            &MaterialPanel::commitRoughness);
    connect(materialList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (updating)
            return;
        currentIndex = qMax(row, 0);
        refreshFields();
    });
    if (scene) {
        connect(scene, &Scene::materialsChanged, this, &MaterialPanel::refreshMaterialList);
        connect(scene, &Scene::selectionChanged, this, &MaterialPanel::refreshSelectionInfo);
        connect(scene, &Scene::nodeChanged, this, &MaterialPanel::refreshSelectionInfo);
        connect(scene, &Scene::structureChanged, this, &MaterialPanel::refreshSelectionInfo);
    }

    currentIndex = qMax(0, currentMaterialIndex());
    refreshMaterialList();
    refreshFields();
    refreshSelectionInfo();
}

MaterialPanel::~MaterialPanel() = default;

QString MaterialPanel::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

int MaterialPanel::currentMaterialIndex() const
{
    if (!scene)
        return 0;
    if (scene->materialCount() == 0)
        return -1;
    return qBound(0, currentIndex, scene->materialCount() - 1);
}

Material MaterialPanel::currentMaterial() const
{
    const Material *material = scene ? scene->material(currentMaterialIndex()) : nullptr;
    return material ? *material : Material();
}

void MaterialPanel::selectMaterial(int index)
{
    if (!scene || index < 0 || index >= scene->materialCount())
        return;
    currentIndex = index;
    refreshMaterialList();
    {
        const QSignalBlocker blocker(materialList);
        materialList->setCurrentRow(index);
    }
    refreshFields();
}

void MaterialPanel::refreshMaterialList()
{
    if (updating)
        return;
    updating = true;
    {
        const QSignalBlocker blocker(materialList);
        materialList->clear();
        const int count = scene ? scene->materialCount() : 0;
        for (int i = 0; i < count; ++i) {
            const Material &material = scene->materials().at(i);
            auto *item = new QListWidgetItem(materialIcon(material),
                                             QStringLiteral("%1  %2").arg(i + 1).arg(material.name));
            item->setData(Qt::UserRole, i);
            if (i == 0)
                item->setToolTip(QStringLiteral("默认材质槽不可删除"));
            materialList->addItem(item);
        }
        const int row = currentMaterialIndex();
        if (row >= 0)
            materialList->setCurrentRow(row);
        currentIndex = qMax(row, 0);
    }
    removeSlotButton->setEnabled(currentIndex > 0);
    updating = false;
    refreshFields();
    refreshSelectionInfo();
}

QImage MaterialPanel::textureThumbnail(const Material &material) const
{
    if (material.texturePng.isEmpty())
        return QImage();
    auto it = thumbnails.find(material.id);
    if (it != thumbnails.end() && it->png == material.texturePng)
        return it->image;
    QImage image = QImage::fromData(material.texturePng, "PNG");
    if (!image.isNull())
        image = fitInto(image, kThumbnailSide);
    // Drop entries of materials that are gone so the cache never outgrows the list.
    if (scene && thumbnails.size() > scene->materialCount()) {
        for (auto entry = thumbnails.begin(); entry != thumbnails.end();) {
            bool used = false;
            for (const Material &m : scene->materials())
                used = used || m.id == entry.key();
            entry = used ? std::next(entry) : thumbnails.erase(entry);
        }
    }
    thumbnails.insert(material.id, {material.texturePng, image});
    return image;
}

QIcon MaterialPanel::materialIcon(const Material &material) const
{
    const QImage texture = textureThumbnail(material);
    if (!texture.isNull()) {
        const QPixmap scaled = QPixmap::fromImage(texture).scaled(
            20, 20, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return QIcon(scaled.copy(0, 0, 20, 20));
    }
    QPixmap swatch(18, 18);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x0F, 0x12, 0x16));
    painter.setBrush(material.baseColor);
    painter.drawRoundedRect(QRectF(1, 1, 16, 16), 3, 3);
    painter.end();
    return QIcon(swatch);
}

void MaterialPanel::refreshFields()
{
    if (updating)
        return;
    updating = true;
    const int index = currentMaterialIndex();
    const Material material = currentMaterial();
    {
        const QSignalBlocker nameBlocker(nameEdit);
        const QSignalBlocker roughnessBlocker(roughnessSpin);
        nameEdit->setText(material.name);
        nameEdit->setEnabled(index >= 0);
        const QColor colour = material.baseColor;
        colorButton->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid #4A5562; "
                           "border-radius: 4px; padding: 4px; }")
                .arg(colour.name(),
                     colour.lightnessF() > 0.55 ? QStringLiteral("#12161B")
                                                : QStringLiteral("#F2F5F8")));
        roughnessSpin->setValue(material.roughness);
        textureInfoLabel->setText(
            material.texturePng.isEmpty()
                ? QStringLiteral("无贴图（加载的图片会转为内嵌 PNG）")
                : QStringLiteral("已内嵌 PNG · %1").arg(formatBytes(material.texturePng.size())));
        removeSlotButton->setEnabled(index > 0);
        const bool editable = !material.id.isEmpty();
        nameEdit->setEnabled(editable);
        colorButton->setEnabled(editable);
        roughnessSpin->setEnabled(editable);
    }
    updating = false;
    updateTexturePreview();
}

void MaterialPanel::updateTexturePreview()
{
    const QImage texture = textureThumbnail(currentMaterial());
    if (texture.isNull()) {
        texturePreview->setPixmap(QPixmap());
        texturePreview->setText(QStringLiteral("—"));
        return;
    }
    texturePreview->setText(QString());
    texturePreview->setPixmap(QPixmap::fromImage(texture).scaled(
        texturePreview->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void MaterialPanel::refreshSelectionInfo()
{
    const SceneNodePtr active = scene ? scene->activeNode() : nullptr;
    if (!active) {
        selectionInfoLabel->setText(QStringLiteral("没有活动对象"));
        assignButton->setEnabled(false);
        return;
    }
    if (scene->selectionMode() == SelectionMode::Face) {
        const int n = int(scene->editSelection().faces.size());
        selectionInfoLabel->setText(
            n >= 1 ? QStringLiteral("将分配给活动对象「%1」的 %2 个选中面").arg(active->name).arg(n)
                   : QStringLiteral("面模式：请先在视口中选择要分配的面"));
        assignButton->setEnabled(n >= 1);
        return;
    }
    const bool isMesh = active->kind == NodeKind::Mesh;
    const int faceCount = isMesh ? int(active->mesh.faces.size()) : 0;
    selectionInfoLabel->setText(
        QStringLiteral("将分配给「%1」的全部 %2 个面").arg(active->name).arg(faceCount));
    assignButton->setEnabled(isMesh && faceCount > 0 && !active->locked);
}

void MaterialPanel::pushMaterialChange(const Material &material, const QString &text)
{
    const int index = currentMaterialIndex();
    if (!scene || !undoStack || !scene->material(index))
        return;
    undoStack->push(new SetMaterialCommand(scene, index, material, text));
    refreshFields();
}

void MaterialPanel::commitName()
{
    if (updating)
        return;
    const Material old = currentMaterial();
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty() || name == old.name || old.id.isEmpty()) {
        const QSignalBlocker blocker(nameEdit);
        nameEdit->setText(old.name);
        return;
    }
    Material changed = old;
    changed.name = name;
    pushMaterialChange(changed, QStringLiteral("重命名材质"));
}

void MaterialPanel::commitRoughness()
{
    if (updating)
        return;
    Material changed = currentMaterial();
    const float value = float(roughnessSpin->value());
    if (changed.id.isEmpty() || std::fabs(value - changed.roughness) < 1e-5f)
        return;
    changed.roughness = value;
    pushMaterialChange(changed, QStringLiteral("修改粗糙度"));
}

void MaterialPanel::chooseBaseColor()
{
    Material changed = currentMaterial();
    if (changed.id.isEmpty())
        return;
    const QColor colour =
        QColorDialog::getColor(changed.baseColor, this, QStringLiteral("选择材质基础色"));
    if (!colour.isValid())
        return;
    changed.baseColor = colour;
    pushMaterialChange(changed, QStringLiteral("修改基础色"));
}

void MaterialPanel::clearTexture()
{
    Material changed = currentMaterial();
    if (changed.texturePng.isEmpty())
        return;
    changed.texturePng.clear();
    pushMaterialChange(changed, QStringLiteral("移除颜色贴图"));
    emit statusMessage(QStringLiteral("已移除颜色贴图"));
}

void MaterialPanel::loadTexture()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("加载颜色贴图"), QString(),
        QStringLiteral("图像 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    QByteArray png;
    QString error;
    if (!readTextureAsPng(path, kMaxTextureSide, &png, &error)) {
        qWarning("Korvantis: texture %s refused: %s", qPrintable(path), qPrintable(error));
        emit statusMessage(error);
        return;
    }
    Material changed = currentMaterial();
    if (changed.id.isEmpty())
        return;
    changed.texturePng = png;
    pushMaterialChange(changed, QStringLiteral("加载颜色贴图"));
    emit statusMessage(QStringLiteral("已加载贴图 %1（内嵌 %2）")
                           .arg(QFileInfo(path).fileName(), formatBytes(png.size())));
}

void MaterialPanel::addMaterialSlot()
{
    if (!scene || !undoStack)
        return;
    const int count = scene->materialCount();
    Material material;
    material.id = scene->newId(QStringLiteral("mat"));
    material.name = QStringLiteral("材质 %1").arg(count);
    material.baseColor = QColor::fromHsv((count * 67 + 22) % 360, 92, 208, 255);
    material.roughness = 0.45f;
    material.revision = 1;
    auto *command = new AddMaterialCommand(scene, material);
    const int index = command->index();
    undoStack->push(command);
    currentIndex = index;
    refreshMaterialList();
    {
        const QSignalBlocker blocker(materialList);
        materialList->setCurrentRow(currentMaterialIndex());
    }
    emit statusMessage(QStringLiteral("已添加材质槽「%1」").arg(material.name));
}

void MaterialPanel::removeMaterialSlot()
{
    const int index = currentMaterialIndex();
    if (!scene || !undoStack || index <= 0) {
        emit statusMessage(QStringLiteral("默认材质槽不可删除"));
        return;
    }
    const QString name = scene->material(index)->name;
    undoStack->push(new RemoveMaterialCommand(scene, index));
    currentIndex = index - 1;
    refreshMaterialList();
    emit statusMessage(QStringLiteral("已删除材质槽「%1」").arg(name));
}

void MaterialPanel::assignMaterial()
{
    const int slot = currentMaterialIndex();
    if (!scene || !undoStack || !scene->material(slot))
        return;
    QList<AssignMaterialCommand::Entry> entries;
    const SceneNodePtr active = scene->activeNode();

    if (scene->selectionMode() == SelectionMode::Face) {
        if (active && active->kind == NodeKind::Mesh && !active->locked) {
            const QSet<int> &faces = scene->editSelection().faces;
            if (faces.isEmpty()) {
                emit statusMessage(QStringLiteral("请先在面模式下选择要分配的面"));
                return;
            }
            const int faceCount = int(active->mesh.faces.size());
            QList<int> before = active->mesh.faceMaterials;
            QList<int> after = before;
            after.resize(faceCount, 0);
            for (int face : faces)
                if (face >= 0 && face < faceCount)
                    after[face] = slot;
            if (after != before)
                entries.append({active->id, before, after});
        }
    } else {
        QList<SceneNodePtr> nodes = scene->selectedNodes();
        if (nodes.isEmpty() && active)
            nodes.append(active);
        for (const SceneNodePtr &node : std::as_const(nodes)) {
            if (node->kind != NodeKind::Mesh || node->locked)
                continue;
            const QList<int> after(node->mesh.faces.size(), slot);
            if (after != node->mesh.faceMaterials)
                entries.append({node->id, node->mesh.faceMaterials, after});
        }
    }

    if (entries.isEmpty()) {
        emit statusMessage(QStringLiteral("没有需要分配的面"));
        return;
    }
    const QString name = scene->material(slot)->name;
    undoStack->push(new AssignMaterialCommand(scene, entries, slot));
    emit statusMessage(QStringLiteral("已把「%1」分配给 %2 个对象").arg(name).arg(entries.size()));
    if (scene->selectedIds().isEmpty() && !scene->activeId().isEmpty())
        scene->setSelectedNodes({scene->activeId()}, scene->activeId());
}

void MaterialPanel::unwrapCube()
{
    unwrapActive(true);
}

void MaterialPanel::unwrapPlanar()
{
    unwrapActive(false);
}

void MaterialPanel::unwrapActive(bool cube)
{
    const SceneNodePtr node = scene ? scene->activeNode() : nullptr;
    if (!node || !undoStack || node->kind != NodeKind::Mesh || node->locked) {
        emit statusMessage(QStringLiteral("请选择一个未锁定的网格对象"));
        return;
    }
    const Mesh before = node->mesh;
    const Mesh after = cube ? unwrapCubeProjection(before) : unwrapPlanarProjection(before);
    const EditSelection selection = scene->editSelection();
    undoStack->push(new MeshEditCommand(scene, node->id, before, after, selection, selection,
                                        cube ? QStringLiteral("UV 立方体展开")
                                             : QStringLiteral("UV 平面展开")));
    emit statusMessage(cube ? QStringLiteral("UV 立方体展开完成：每面运输到图集，拓扑未拆散")
                            : QStringLiteral("UV 平面展开完成：保持跨面 UV 连续"));
}

} // namespace kr
