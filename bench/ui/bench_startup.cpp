// Start-up: from process start to the first painted frame of the modeler's window (fresh
// --home each run, read from its log line), against a bare Qt program that opens a QMainWindow
// with a QOpenGLWidget and clears it. Needs a display (run under xvfb-run). Each iteration's
// time is the figure the program itself reports, so process launch is included and the
// benchmark's own polling is not.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QRegularExpression kFirstFrame(QStringLiteral("first frame painted (-?\\d+) ms"));

// The milliseconds reported in `text`, or -1.
qint64 reported(const QString &text)
{
    const QRegularExpressionMatch m = kFirstFrame.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

QString logText(const QString &home)
{
    QString all;
    QDirIterator it(home, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

// Runs the modeler once on a fresh home; the reported milliseconds, or -1.
qint64 modelerOnce()
{
    QTemporaryDir home;
    QProcess p;
    p.start(QStringLiteral(KORVANTIS_EXE), {QStringLiteral("--home"), home.path()});
    if (!p.waitForStarted(10000))
        return -1;
    qint64 ms = -1;
    QElapsedTimer wait;
    wait.start();
    while (ms < 0 && wait.elapsed() < 30000 && p.state() == QProcess::Running) {
        QThread::msleep(20);
        ms = reported(logText(home.path()));
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

qint64 bareOnce()
{
    QProcess p;
    p.start(QStringLiteral(BARE_GL_EXE), {});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return reported(QString::fromUtf8(p.readAllStandardOutput()));
}

void run(benchmark::State &state, qint64 (*once)())
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    qint64 total = 0;
    int runs = 0;
    for (auto _ : state) {
        const qint64 ms = once();
        if (ms < 0) {
            state.SkipWithError("the program did not report its first frame");
            return;
        }
        total += ms;
        ++runs;
        state.SetIterationTime(double(ms) / 1000.0);
    }
    state.counters["first_frame_ms"] = runs ? double(total) / runs : 0.0;
}

void BM_StartupBareGlWindow(benchmark::State &state) { run(state, &bareOnce); }
void BM_StartupModelerWindow(benchmark::State &state) { run(state, &modelerOnce); }

BENCHMARK(BM_StartupBareGlWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupModelerWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
