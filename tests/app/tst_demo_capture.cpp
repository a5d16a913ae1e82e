// End to end: the real executable starts with every demo preset, captures its window and
// quits; the viewport in each capture shows the scene, not a blank surface.
#include "common/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestDemoCapture : public QObject
{
    Q_OBJECT

private slots:
    void presetCapturesItsWindow_data();
    void presetCapturesItsWindow();
};

void TestDemoCapture::presetCapturesItsWindow_data()
{
    QTest::addColumn<QString>("preset");
    for (const char *preset : {"eval-failure", "properties", "tutorial-steps", "tutorial", "empty",
                               "export", "stage2", "stage3-gizmo", "stage3-face", "stage4",
                               "stage5-material", "stage5-uv", "stage6", "stage7", "stage8",
                               "primitives", "no-such-preset"})
        QTest::newRow(preset) << QString::fromLatin1(preset);
}

void TestDemoCapture::presetCapturesItsWindow()
{
    QFETCH(QString, preset);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shot = dir.filePath(preset + ".png");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");   // the real display, GL included
    kr::test::skipLeakCheckUnderSanitizers(env);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());   // the export preset writes samples/ here
    // The delay outlasts the presets' own timers (at most 700 ms) and the first frame, which
    // takes about 0.6 s on an idle test machine and twice that while other tests load both
    // cores.
    process.start(KORVANTIS_EXE, QStringList{"--home", dir.filePath("home"), "--demo", preset,
                                             "--capture", shot, "--capture-delay", "2500"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(shot));
    // The middle of the window is the viewport: the grid, axes and objects draw many colours
    // even where an overlay darkens them.
    const QRect centre(image.width() / 2 - 150, image.height() / 2 - 150, 300, 300);
    QSet<QRgb> colours;
    for (int y = centre.top(); y <= centre.bottom(); y += 3)
        for (int x = centre.left(); x <= centre.right(); x += 3)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

    QFile log(dir.filePath("home/data/korvantis.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("CAPTURE_SAVED OK " + shot.toLocal8Bit()));
    if (preset == "stage6")
        QVERIFY2(text.contains("STAGE6 json=1 (korvantis-demo.json) obj=1 gltf=1"), text.constData());
}

QTEST_GUILESS_MAIN(TestDemoCapture)
#include "tst_demo_capture.moc"
