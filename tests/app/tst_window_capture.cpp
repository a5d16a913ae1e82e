// End to end: the real executable opens its window under the test display, saves a capture
// into a folder that does not exist yet, logs the result and quits with exit code 0.
#include "common/ChildProcess.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestWindowCapture : public QObject
{
    Q_OBJECT

private slots:
    void captureSavesWindowAndQuits_data();
    void captureSavesWindowAndQuits();
};

void TestWindowCapture::captureSavesWindowAndQuits_data()
{
    // The display is 1920 x 1080, so the default size is 1600 x 960.
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << QStringList{} << QSize(1600, 960);
    QTest::newRow("1280x720") << QStringList{"--window-size", "1280x720", "--capture-delay", "100"}
                              << QSize(1280, 720);
    QTest::newRow("800x600 clamped") << QStringList{"--window-size", "800x600"} << QSize(1080, 680);
    QTest::newRow("capital X ignored") << QStringList{"--window-size", "1280X720"}
                                       << QSize(1600, 960);
}

void TestWindowCapture::captureSavesWindowAndQuits()
{
    QFETCH(QStringList, extra);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shot = dir.filePath("a/b/shot.png");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");   // the real display, GL included
    kr::test::skipLeakCheckUnderSanitizers(env);
    process.setProcessEnvironment(env);
    process.start(KORVANTIS_EXE,
                  QStringList{"--home", dir.filePath("home"), "--capture", shot} + extra);
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(shot));
    QCOMPARE(image.size(), size);
    // The centre of the window is the viewport: the default scene draws more than one colour.
    const QRect centre(image.width() / 2 - 150, image.height() / 2 - 150, 300, 300);
    QSet<QRgb> colours;
    for (int y = centre.top(); y <= centre.bottom(); y += 3)
        for (int x = centre.left(); x <= centre.right(); x += 3)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

    QFile log(dir.filePath("home/data/korvantis.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("CAPTURE_SAVED OK " + shot.toLocal8Bit()));
}

QTEST_GUILESS_MAIN(TestWindowCapture)
#include "tst_window_capture.moc"
