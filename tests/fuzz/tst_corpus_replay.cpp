// Replays every committed fuzz input (the seeds and every input that once crashed, hung or
// exhausted memory) through the same entry functions as the fuzzers, so that the ordinary
// test run catches a regression. A finding aborts the program, which fails the test.
#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace kr;

class TestCorpusReplay : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestCorpusReplay::replay_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    std::size_t count = 0;
    const fuzz::Target *targets = fuzz::targets(&count);
    for (std::size_t t = 0; t < count; ++t) {
        const QDir dir(QStringLiteral(KR_FUZZ_CORPUS_DIR) + QLatin1Char('/')
                       + QLatin1String(targets[t].name));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        // Every target keeps at least its seeds.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString &file : files)
            QTest::addRow("%s/%s", targets[t].name, qPrintable(file)) << int(t) << dir.filePath(file);
    }
}

void TestCorpusReplay::replay()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray bytes = file.readAll();
    std::size_t count = 0;
    const fuzz::Target &entry = fuzz::targets(&count)[target];
    QCOMPARE(entry.run(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                       std::size_t(bytes.size())),
             0);
}

QTEST_GUILESS_MAIN(TestCorpusReplay)
#include "tst_corpus_replay.moc"
