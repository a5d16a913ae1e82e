// Material panel: slots (the default one cannot go), name and roughness commits, the colour
// dialog, textures through the real file dialog (size clamp, orientation, PNG re-encoding, and
// files that are not pictures, damaged or too large to decode), assignment in object and face
// mode, and the two unwraps. Every edit is checked as one undo step that undo takes back.
#include "common/ModalAnswer.h"
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "scene/Scene.h"
#include "ui/MaterialPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QtEndian>

#include <functional>
#include <memory>

using namespace kr;
using kr::test::ModalAnswer;

namespace {

// A scene with the default cube (selected and active) and a panel on it.
struct Fixture {
    // The panel keeps raw pointers to the scene and the stack, so both are declared before it and
    // are destroyed after it. The spy comes last and so goes first.
    Scene scene;
    QUndoStack stack;
    std::unique_ptr<MaterialPanel> panel;
    std::unique_ptr<QSignalSpy> messages;

    // The spy is attached once the panel exists, so anything the panel emits while it is being
    // built is not recorded. Tests can therefore check for an empty message list right after
    // setup.
    Fixture()
    {
        scene.createDefaultScene();
        panel = std::make_unique<MaterialPanel>(&scene, &stack);
        messages = std::make_unique<QSignalSpy>(panel.get(), &MaterialPanel::statusMessage);
        panel->show();
    }
    SceneNodePtr cube() const { return scene.activeNode(); }
    // Messages pile up for the life of the fixture. A step that emits nothing leaves the previous
    // text here, and a fixture with no messages yet gives an empty string.
    QString lastMessage() const
    {
        return messages->isEmpty() ? QString() : messages->last().at(0).toString();
    }
    // Looks a widget up by type and object name, and gives null if either does not match. Callers
    // use the result directly, so the names in these tests must stay the same as those the panel
    // sets.
    template <typename T> T *child(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    QPushButton *button(const char *name) const { return child<QPushButton>(name); }
    // Matches the whole text exactly. Wrapping the call in QVERIFY therefore asserts that the
    // panel is showing that sentence, since null means no label has it.
    QLabel *label(const QString &text) const
    {
        for (QLabel *l : panel->findChildren<QLabel *>())
            if (l->text() == text)
                return l;
        return nullptr;
    }
    // Adds a slot through the panel and returns its index.
    int addSlot()
    {
        // A slot added through the button becomes the current one, so the current index is the new
        // slot's index.
        button("material.addSlot")->click();
        return panel->currentMaterialIndex();
    }
};

// ---- picture files --------------------------------------------------------------------------

QByteArray encoded(const QImage &image, const char *format)
{
    // The buffer writes straight into this array, so the array is declared first and outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Left half red, right half blue, so a rotation or a crop shows.
QImage halves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h, QColor(255, 0, 0));
    // The right part takes w - w / 2 columns so that an odd width leaves no unpainted column: for
    // w = 9, red gets 4 columns and blue gets 5. A new QImage starts with undefined pixels, so the
    // two rectangles must cover it all.
    painter.fillRect(w / 2, 0, w - w / 2, h, QColor(0, 0, 255));
    return image;
}

// Bitwise CRC-32 as PNG requires it: reflected polynomial, all ones at the start and the
// complement at the end. A chunk with another checksum could be rejected as damaged, and the test
// would then hit the wrong error.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        // The cast to quint8 stops a byte of 0x80 or more from being sign-extended into the upper
        // 24 bits.
        crc ^= quint8(c);
        // 0u - (crc & 1u) is a mask: all ones when the low bit is set, zero when it is not. The
        // polynomial is thus mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one PNG chunk: length, type, data, CRC. The type must be exactly four characters.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray body = QByteArray(type, 4) + data;
    QByteArray chunk(4, '\0');
    // The length counts the data alone, while the CRC below covers type and data. An empty chunk
    // such as IEND has length 0 but still carries a CRC over its type.
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + crc;
}

// A complete, valid black 1-bit greyscale PNG of w x h. Its pixels take little memory as a
// monochrome image, but any 32-bit working copy of them would be 4·w·h bytes.
QByteArray monochromePng(int w, int h)
{
    // The 13 bytes of IHDR start as zeros, so the last three need no writing: deflate compression,
    // the standard filter method and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(w), header.data());
    qToBigEndian<quint32>(quint32(h), header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    // For w = 20000 this is 1 + 2500 = 2501 bytes per row, so 20000 rows come to about 50 million
    // bytes before compression. The + 7 rounds a partly used last byte up.
    const int rowBytes = 1 + (w + 7) / 8; // filter byte and the packed row
    // Zero serves twice: as the filter byte it means that the row is unfiltered, and as pixel bits
    // it means black. The product is taken in qsizetype so that large sizes do not overflow int.
    const QByteArray raw(qsizetype(rowBytes) * h, '\0');
    const QByteArray zlib = qCompress(raw, 9).mid(4); // drop Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", zlib) + pngChunk("IEND", QByteArray());
}

// A JPEG whose EXIF orientation (6) says: rotate 90 degrees clockwise for display.
QByteArray rotatedJpeg(const QImage &image)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    // The explicit lengths here and below are needed because the literals contain zero bytes, at
    // which a plain C string would end.
    QByteArray exif("Exif\0\0", 6);
    // MM marks big-endian order for all the numbers that follow. The offset 8 counts from this
    // header, not from the Exif prefix before it.
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);                 // TIFF header, IFD at 8
    exif += QByteArray("\0\x01", 2);                              // one entry
    // Reads as tag 0x0112, type 3 (16-bit), count 1, value 6. A 16-bit value sits in the first two
    // bytes of the four-byte value field, hence the two zeros at the end.
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12); // Orientation = 6
    exif += QByteArray("\0\0\0\0", 4);                            // no next IFD
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    // A JPEG segment length includes its own two bytes but not the marker. The payload is 6 + 8 +
    // 2 + 12 + 4 = 32 bytes, so 34 is written.
    qToBigEndian<quint16>(quint16(exif.size() + 2), length.data());
    segment += length + exif;
    // The segment goes right after the two-byte start-of-image marker, ahead of everything the
    // encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Returns an empty path if the file cannot be opened or is written short, which callers check.
// Writing zero bytes counts as success, and the empty-file row depends on that. The file is closed
// on return, before a dialog gets to read it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Answers the file dialog by typing the path into its name field and pressing Return.
std::function<void(QWidget *)> typePath(const QString &path, QString *title)
{
    // The path is captured by value, but the title is written through the pointer, so the caller's
    // string must live until the dialog has been answered.
    return [path, title](QWidget *modal) {
        *title = modal->windowTitle();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        // fileNameEdit is the object name inside Qt's own file dialog. It exists only while native
        // dialogs are switched off, as initTestCase does.
        auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!dialog || !edit) {
            // An unexpected window is closed so that the click which opened it can return and the
            // test fails on its checks instead of hanging.
            modal->close();
            return;
        }
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
        // Covers the case where Return did not close the dialog. accept() is protected in
        // QFileDialog but public in QDialog, hence the cast; the call is virtual, so the file
        // dialog's own version still runs.
        if (dialog->isVisible())
            static_cast<QDialog *>(dialog)->accept();
    };
}

// Decodes the bytes held by the scene, so pixel checks look at what was embedded and not at the
// source file.
QImage storedTexture(const Scene &scene, int slot)
{
    return QImage::fromData(scene.material(slot)->texturePng, "PNG");
}

} // namespace

// Qt Test runs initTestCase first and calls a _data slot to supply the rows for the slot of the
// same name. Tests that need a scene build their own Fixture, so no scene or undo state passes
// from one to the next. The usual pattern is to dump the scene, edit it through the panel, undo,
// and compare the dumps.
class TestMaterialPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void materialSlots();
    void fieldCommits_data();
    void fieldCommits();
    void baseColourThroughTheDialog();
    void textureLoads_data();
    void textureLoads();
    void badTextureFiles_data();
    void badTextureFiles();
    void clearTexture();
    void objectModeAssignment();
    void faceModeAssignment();
    void selectionInfo();
    void unwraps();
    void formatBytes_data();
    void formatBytes();
};

// Native dialogs are not made of Qt widgets, so the answers could not find a name field in them or
// drive them. This must be set before a test opens a dialog.
void TestMaterialPanel::initTestCase()
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// Follows the slot list through two additions, one removal and the undo of all three, checking the
// list widget, the scene and the face indices together.
void TestMaterialPanel::materialSlots()
{
    Fixture f;
    auto *list = f.child<QListWidget>("materialList");
    QPushButton *remove = f.button("material.removeSlot");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("1  默认材质"));
    QCOMPARE(list->item(0)->toolTip(), QStringLiteral("默认材质槽不可删除"));
    QVERIFY(!remove->isEnabled());

    // A forced removal of the default slot is refused.
    f.panel->removeMaterialSlot();
    QCOMPARE(f.lastMessage(), QStringLiteral("默认材质槽不可删除"));
    QCOMPARE(f.stack.count(), 0);
    QCOMPARE(f.scene.materialCount(), 1);

    // Added slots are named after the count and take a hue from it; the new one is current.
    const QString before = kr::test::sceneDump(f.scene);
    QCOMPARE(f.addSlot(), 1);
    QCOMPARE(f.addSlot(), 2);
    QCOMPARE(f.lastMessage(), QStringLiteral("已添加材质槽「材质 2」"));
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(list->item(2)->text(), QStringLiteral("3  材质 2"));
    // The row text numbers slots from 1, while the item data holds the real index from 0.
    QCOMPARE(list->item(2)->data(Qt::UserRole).toInt(), 2);
    const Material *added = f.scene.material(2);
    // This slot was added when there were two, so the hue is 2 * 67 + 22 = 156.
    QCOMPARE(added->baseColor, QColor::fromHsv((2 * 67 + 22) % 360, 92, 208));
    QCOMPARE(added->roughness, 0.45f);
    QCOMPARE(f.child<QLineEdit>("material.name")->text(), QStringLiteral("材质 2"));
    QVERIFY(remove->isEnabled());

    // Picking a row makes it current; removing it steps back to the slot before.
    list->setCurrentRow(1);
    QCOMPARE(f.panel->currentMaterialIndex(), 1);
    QCOMPARE(f.child<QLineEdit>("material.name")->text(), QStringLiteral("材质 1"));
    // Written straight into the mesh, with no undo command, so that all three slots are in use.
    // Removing slot 1 must send its faces to slot 0 and move slot 2 down to 1, which turns {0, 1,
    // 2, 1, 2, 0} into {0, 0, 1, 0, 1, 0}.
    f.cube()->mesh.faceMaterials = {0, 1, 2, 1, 2, 0};
    remove->click();
    QCOMPARE(f.lastMessage(), QStringLiteral("已删除材质槽「材质 1」"));
    QCOMPARE(f.scene.materialCount(), 2);
    QCOMPARE(f.panel->currentMaterialIndex(), 0);
    QCOMPARE(list->count(), 2);
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>({0, 0, 1, 0, 1, 0}));
    QVERIFY(!remove->isEnabled());

    // One undo has to bring back both the slot and the old face indices. Faces moved to slot 0
    // cannot be told apart from those already there, so the indices must have been saved.
    f.stack.undo();
    QCOMPARE(f.scene.materialCount(), 3);
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>({0, 1, 2, 1, 2, 0}));
    QCOMPARE(list->count(), 3);
    // No command recorded the hand-made face indices, so undo will not remove them. They are reset
    // here, or the final dump would differ from the first.
    f.cube()->mesh.faceMaterials = QList<int>(6, 0);
    f.stack.undo();
    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    QCOMPARE(list->count(), 1);

    // selectMaterial ignores an index outside the list.
    f.panel->selectMaterial(5);
    QCOMPARE(f.panel->currentMaterialIndex(), 0);
}

// The pushes column says whether the commit should create an undo command. Input that ends up
// equal to the stored value must not.
void TestMaterialPanel::fieldCommits_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("pushes");
    QTest::addColumn<QString>("expected"); // name or roughness afterwards

    QTest::newRow("new name") << "name" << "青铜" << true << "青铜";
    QTest::newRow("name with blanks is trimmed") << "name" << "  青铜  " << true << "青铜";
    QTest::newRow("blank name puts the old one back") << "name" << "   " << false << "默认材质";
    QTest::newRow("same name") << "name" << "默认材质" << false << "默认材质";
    QTest::newRow("new roughness") << "roughness" << "0.8" << true << "0.8";
    QTest::newRow("unchanged roughness") << "roughness" << "0.55" << false << "0.55";
}

void TestMaterialPanel::fieldCommits()
{
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(bool, pushes);
    QFETCH(QString, expected);

    Fixture f;
    const QString before = kr::test::sceneDump(f.scene);
    if (field == QLatin1String("name")) {
        auto *edit = f.child<QLineEdit>("material.name");
        edit->setText(input);
        // setText() does not emit editingFinished; Return does, as when a user finishes typing.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(f.scene.material(0)->name, expected);
        // The field itself must also show the result: the trimmed name, or the old one after blank
        // input.
        QCOMPARE(edit->text(), expected);
        QCOMPARE(f.child<QListWidget>("materialList")->item(0)->text(),
                 QStringLiteral("1  %1").arg(expected));
    } else {
        auto *spin = f.child<QDoubleSpinBox>("material.roughness");
        spin->setValue(input.toDouble());
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(f.scene.material(0)->roughness, expected.toFloat());
    }
    QCOMPARE(f.stack.count(), pushes ? 1 : 0);
    // Without a command there is nothing to undo, and the checks above have already shown the old
    // value in place.
    if (pushes) {
        f.stack.undo();
        KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    }
}

void TestMaterialPanel::baseColourThroughTheDialog()
{
    Fixture f;
    const QString before = kr::test::sceneDump(f.scene);
    QPushButton *colour = f.button("material.color");

    // Declared outside the block because the handler fills it by reference and it is checked after
    // the block ends. If the wrong kind of window appears, it stays invalid and that check fails.
    QColor initial;
    {
        // The answer must be in place before the click, because the click does not return until
        // the modal dialog has closed.
        ModalAnswer answer([&](QWidget *modal) {
            auto *dialog = qobject_cast<QColorDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            initial = dialog->currentColor();
            dialog->setCurrentColor(QColor(0x33, 0x66, 0x99));
            dialog->accept();
        });
        colour->click();
        QVERIFY(answer.answered());
        QCOMPARE(answer.title(), QStringLiteral("选择材质基础色"));
    }
    // The dialog must open on the material's present colour. This is the same value as the #b8c0cc
    // that the button shows again after undo.
    QCOMPARE(initial, QColor(184, 192, 204));
    QCOMPARE(f.scene.material(0)->baseColor, QColor(0x33, 0x66, 0x99));
    QCOMPARE(f.stack.count(), 1);
    // A dark colour gets light text on the button.
    QVERIFY(colour->styleSheet().contains(QStringLiteral("background: #336699; color: #F2F5F8;")));

    // Cancelling changes nothing.
    {
        ModalAnswer answer([](QWidget *modal) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        colour->click();
        QVERIFY(answer.answered());
    }
    QCOMPARE(f.stack.count(), 1);

    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    QVERIFY(colour->styleSheet().contains(QStringLiteral("background: #b8c0cc; color: #12161B;")));
}

// The red and blue points lie well inside their halves, away from the blended edge that scaling
// leaves.
void TestMaterialPanel::textureLoads_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("storedSize");
    QTest::addColumn<QPoint>("redPixel");  // where the picture's red half lands
    QTest::addColumn<QPoint>("bluePixel");

    // The scale is 4096 / 8000 = 0.512, so the height becomes 1024. The colours meet at x = 2048,
    // between the two test points.
    QTest::newRow("8000 x 2000 PNG is fitted into 4096")
        << "wide.png" << encoded(halves(8000, 2000), "PNG") << QSize(4096, 1024)
        << QPoint(100, 512) << QPoint(4000, 512);
    QTest::newRow("2000 x 8000 BMP is fitted into 4096")
        << "tall.bmp" << encoded(halves(2000, 8000), "BMP") << QSize(1024, 4096)
        << QPoint(100, 2000) << QPoint(1000, 2000);
    // The same scaling would give a height of 4096 / 9000, about 0.46, which rounds to 0. The
    // height must be held at 1 or the image would be empty.
    QTest::newRow("9000 x 1 strip keeps one row")
        << "strip.png" << encoded(halves(9000, 1), "PNG") << QSize(4096, 1) << QPoint(100, 0)
        << QPoint(4000, 0);
    // Turning 40 x 20 clockwise gives 20 x 40 and brings the left half to the top. Red is
    // therefore expected at y = 3 and blue at y = 36.
    QTest::newRow("JPEG turned by its EXIF orientation")
        << "turned.jpg" << rotatedJpeg(halves(40, 20)) << QSize(20, 40) << QPoint(10, 3)
        << QPoint(10, 36);
    QTest::newRow("small PNG kept as it is")
        << "small.png" << encoded(halves(16, 8), "PNG") << QSize(16, 8) << QPoint(1, 4)
        << QPoint(14, 4);
}

void TestMaterialPanel::textureLoads()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, storedSize);
    QFETCH(QPoint, redPixel);
    QFETCH(QPoint, bluePixel);

    QTemporaryDir dir;
    const QString path = writeFile(dir, fileName, bytes);
    QVERIFY(!path.isEmpty());
    Fixture f;
    const QString before = kr::test::sceneDump(f.scene);
    QString title;
    {
        ModalAnswer answer(typePath(path, &title));
        f.button("material.loadTexture")->click();
        QVERIFY(answer.answered());
    }
    QCOMPARE(title, QStringLiteral("加载颜色贴图"));
    QCOMPARE(f.stack.count(), 1);

    const QByteArray png = f.scene.material(0)->texturePng;
    // The signature shows that BMP and JPEG input was converted and not embedded as it came.
    QVERIFY(png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    const QImage stored = storedTexture(f.scene, 0);
    QCOMPARE(stored.size(), storedSize);
    const QColor red = stored.pixelColor(redPixel);
    const QColor blue = stored.pixelColor(bluePixel);
    // The limits are loose because JPEG compression and scaling shift pure colours slightly.
    QVERIFY2(red.red() > 200 && red.blue() < 60, qPrintable(red.name()));
    QVERIFY2(blue.blue() > 200 && blue.red() < 60, qPrintable(blue.name()));

    // The size in the message is that of the embedded PNG, not of the file that was picked.
    QCOMPARE(f.lastMessage(), QStringLiteral("已加载贴图 %1（内嵌 %2）")
                                  .arg(fileName, MaterialPanel::formatBytes(png.size())));
    QVERIFY(f.label(QStringLiteral("已内嵌 PNG · %1").arg(MaterialPanel::formatBytes(png.size()))));
    auto *preview = f.child<QLabel>("texturePreview");
    QVERIFY(!preview->pixmap().isNull());
    QVERIFY(!f.child<QListWidget>("materialList")->item(0)->icon().isNull());

    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    // Undo must also reach the preview, which goes back to its placeholder text.
    QVERIFY(preview->pixmap().isNull());
    QCOMPARE(preview->text(), QStringLiteral("—"));
}

void TestMaterialPanel::badTextureFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // the message, up to the reader's own words

    QTest::newRow("text file named .png")
        << "notes.png" << QByteArray("这不是图片，只是一段文字。\n")
        << "无法读取贴图：文件不是可识别的图片格式（";
    QTest::newRow("1-byte PNG") << "one.png" << QByteArray("\x89", 1)
                                << "无法读取贴图：文件不是可识别的图片格式（";
    QTest::newRow("empty file") << "empty.png" << QByteArray()
                                << "无法读取贴图：文件不是可识别的图片格式（";
    // The signature takes 8 bytes and the IHDR chunk 25, so a cut at 40 keeps the whole header and
    // 7 bytes of the next chunk. The format and size can be read, but there are no pixels, which
    // separates this case from an unrecognised file.
    const QByteArray complete = encoded(halves(64, 64), "PNG");
    QTest::newRow("PNG cut after its header")
        << "cut.png" << complete.left(40) << "无法读取贴图：图片数据损坏或不完整（";
    // At four bytes a pixel this needs 1,600,000,000 bytes, or 1526 MB after rounding. The limit
    // in the text is read from QImageReader, so the row follows whatever limit is in force.
    QTest::newRow("20000 x 20000 PNG")
        << "huge.png" << monochromePng(20000, 20000)
        << QStringLiteral("无法读取贴图：图片尺寸 20000 × 20000 过大，解码约需 1526 MB，超过 %1 MB "
                          "的内存上限；请先把图片缩小到 4096 × 4096 以内")
               .arg(QImageReader::allocationLimit());
}

void TestMaterialPanel::badTextureFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = writeFile(dir, fileName, bytes);
    QVERIFY(!path.isEmpty());
    Fixture f;
    const QString before = kr::test::sceneDump(f.scene, true);
    QString title;
    {
        ModalAnswer answer(typePath(path, &title));
        f.button("material.loadTexture")->click();
        QVERIFY(answer.answered());
    }
    // Only the start is compared, because some messages end with the image reader's own error
    // text.
    QVERIFY2(f.lastMessage().startsWith(expected), qPrintable(f.lastMessage()));
    QCOMPARE(f.stack.count(), 0);
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene, true), before);
}

void TestMaterialPanel::clearTexture()
{
    Fixture f;
    QPushButton *clear = f.button("material.clearTexture");
    clear->click(); // nothing to remove
    QCOMPARE(f.stack.count(), 0);
    QVERIFY(f.messages->isEmpty());

    // The texture is put in by editing a copy and replacing the material directly, outside the
    // undo stack. The clear that follows is then the only command.
    Material textured = *f.scene.material(0);
    textured.texturePng = encoded(halves(8, 8), "PNG");
    f.scene.replaceMaterial(0, textured);
    // Replacing the material by hand is paired with this notification so that the panel hears of
    // the change.
    f.scene.notifyMaterialsChanged();
    const QString before = kr::test::sceneDump(f.scene);
    clear->click();
    QCOMPARE(f.stack.count(), 1);
    QVERIFY(f.scene.material(0)->texturePng.isEmpty());
    QCOMPARE(f.lastMessage(), QStringLiteral("已移除颜色贴图"));
    QVERIFY(f.label(QStringLiteral("无贴图（加载的图片会转为内嵌 PNG）")));
    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
}

void TestMaterialPanel::objectModeAssignment()
{
    Fixture f;
    const QString first = f.cube()->id;
    const SceneNodePtr second = f.scene.createMeshNode(QStringLiteral("第二个"),
                                                       makeCube(CubeParams()), QString());
    const SceneNodePtr locked = f.scene.createMeshNode(QStringLiteral("锁定"),
                                                       makeCube(CubeParams()), QString());
    locked->locked = true;
    const int slot = f.addSlot();
    // The selection is set explicitly so that only the first cube is a target, whatever creating
    // the other nodes did to it.
    f.scene.setSelectedNodes({first}, first);
    // Taken after the slot was added, so a single undo of the assignment should lead back to
    // exactly this state.
    const QString before = kr::test::sceneDump(f.scene);

    QPushButton *assign = f.button("material.assign");
    QVERIFY(assign->isEnabled());
    assign->click();
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>(6, slot));
    QCOMPARE(second->mesh.faceMaterials, QList<int>(6, 0));
    QCOMPARE(f.stack.count(), 2); // the added slot and the assignment
    QCOMPARE(f.lastMessage(), QStringLiteral("已把「材质 1」分配给 1 个对象"));

    // Nothing left to change: no command.
    assign->click();
    QCOMPARE(f.lastMessage(), QStringLiteral("没有需要分配的面"));
    QCOMPARE(f.stack.count(), 2);

    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);

    // Several objects in one step; the locked one is left alone.
    f.scene.setSelectedNodes({first, second->id, locked->id}, second->id);
    const QString severalBefore = kr::test::sceneDump(f.scene);
    assign->click();
    // Still 2: pushing a command discards the one undone just before, so the new assignment takes
    // its place.
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(f.lastMessage(), QStringLiteral("已把「材质 1」分配给 2 个对象"));
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>(6, slot));
    QCOMPARE(second->mesh.faceMaterials, QList<int>(6, slot));
    QCOMPARE(locked->mesh.faceMaterials, QList<int>(6, 0));
    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), severalBefore);
}

void TestMaterialPanel::faceModeAssignment()
{
    Fixture f;
    const int slot = f.addSlot();
    f.scene.setSelectionMode(SelectionMode::Face);
    QPushButton *assign = f.button("material.assign");
    QVERIFY(f.label(QStringLiteral("面模式：请先在视口中选择要分配的面")));
    QVERIFY(!assign->isEnabled());
    // Calling the method directly gets past the disabled button and tests the method's own check.
    f.panel->assignMaterial(); // forced with nothing selected
    QCOMPARE(f.lastMessage(), QStringLiteral("请先在面模式下选择要分配的面"));
    QCOMPARE(f.stack.count(), 1);

    EditSelection selection;
    // The label counts the selection as it stands, so it says 3, while the assignment skips 99 and
    // changes only faces 1 and 4.
    selection.faces = {1, 4, 99}; // 99 is not a face of the cube
    f.scene.setEditSelection(selection);
    QVERIFY(f.label(QStringLiteral("将分配给活动对象「立方体」的 3 个选中面")));
    QVERIFY(assign->isEnabled());
    const QString before = kr::test::sceneDump(f.scene);
    assign->click();
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>({0, slot, 0, 0, slot, 0}));
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(f.lastMessage(), QStringLiteral("已把「材质 1」分配给 1 个对象"));
    // Assigning must leave the selection as it was, including the index that matches no face.
    QCOMPARE(f.scene.editSelection(), selection);

    assign->click();
    QCOMPARE(f.lastMessage(), QStringLiteral("没有需要分配的面"));
    QCOMPARE(f.stack.count(), 2);

    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    f.stack.redo();
    QCOMPARE(f.cube()->mesh.faceMaterials, QList<int>({0, slot, 0, 0, slot, 0}));
}

void TestMaterialPanel::selectionInfo()
{
    Fixture f;
    QPushButton *assign = f.button("material.assign");
    QVERIFY(f.label(QStringLiteral("将分配给「立方体」的全部 6 个面")));
    QVERIFY(assign->isEnabled());

    f.cube()->locked = true;
    // The flag was set directly on the node, so the panel has to be told before its button can
    // change.
    f.scene.notifyNodeChanged(f.cube()->id);
    QVERIFY(!assign->isEnabled());

    f.scene.clearObjectSelection();
    QVERIFY(f.label(QStringLiteral("没有活动对象")));
    QVERIFY(!assign->isEnabled());

    // A group has no faces of its own, so the panel names it with 0 faces and offers nothing to
    // assign.
    const SceneNodePtr group = f.scene.createGroup(QStringLiteral("组"), QString());
    f.scene.setSelectedNodes({group->id}, group->id);
    QVERIFY(f.label(QStringLiteral("将分配给「组」的全部 0 个面")));
    QVERIFY(!assign->isEnabled());
}

void TestMaterialPanel::unwraps()
{
    Fixture f;
    // Starting without UVs means that any found later came from the unwrap.
    f.cube()->mesh.faceUVs.clear();
    // A copy by value, so it keeps the old positions and topology while the cube is edited.
    const Mesh original = f.cube()->mesh;
    const QString before = kr::test::sceneDump(f.scene);

    f.button("material.unwrapPlanar")->click();
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), QStringLiteral("UV 平面展开"));
    QCOMPARE(f.lastMessage(), QStringLiteral("UV 平面展开完成：保持跨面 UV 连续"));
    QVERIFY(f.cube()->mesh.hasFaceUVs());
    QCOMPARE(f.cube()->mesh.positions.size(), original.positions.size());
    QVERIFY(f.cube()->mesh.sameTopology(original));

    f.button("material.unwrapCube")->click();
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(f.stack.text(1), QStringLiteral("UV 立方体展开"));
    QCOMPARE(f.lastMessage(), QStringLiteral("UV 立方体展开完成：每面运输到图集，拓扑未拆散"));
    // Six faces in a 3 x 2 atlas: every corner of face 5 lies in the cell (2, 1).
    for (const Vec2 &uv : f.cube()->mesh.faceUVs.at(5)) {
        // Face 5 falls in column 5 % 3 = 2 and row 5 / 3 = 1, so x runs from 2/3 to 1 and y from
        // 1/2 to 1. The strict comparisons also demand a margin, as no corner may touch the cell's
        // border.
        QVERIFY(uv.x > 2.0f / 3.0f && uv.x < 1.0f);
        QVERIFY(uv.y > 0.5f && uv.y < 1.0f);
    }
    f.stack.undo();
    f.stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);

    // A locked object or no active object: nothing happens.
    f.cube()->locked = true;
    // click() does nothing on a disabled button, so the message also shows that the button stays
    // enabled for a locked object.
    f.button("material.unwrapCube")->click();
    QCOMPARE(f.lastMessage(), QStringLiteral("请选择一个未锁定的网格对象"));
    f.scene.clearObjectSelection();
    f.panel->unwrapPlanar();
    QCOMPARE(f.lastMessage(), QStringLiteral("请选择一个未锁定的网格对象"));
    // The index is checked and not the count, because the two undone commands are still on the
    // stack and the count would be 2.
    QCOMPARE(f.stack.index(), 0);
}

void TestMaterialPanel::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB, and 1023.999 is shown as 1024.0.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("2.5 MB") << qint64(2621440) << "2.5 MB";
}

void TestMaterialPanel::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(MaterialPanel::formatBytes(bytes), text);
}

QTEST_MAIN(TestMaterialPanel)
#include "tst_material_panel.moc"
