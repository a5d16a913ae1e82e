// Importing a large OBJ through the main window: how long the user-interface thread is held at
// a time while the worker parses (the longest gap between the ticks of a 1 ms timer), how long
// the final apply on the user-interface thread takes, and the longest gap in the second after
// it (the first frame that shows the imported mesh). For comparison: the longest gap while the
// same window merely repaints ten times a second with no job (one frame of the window), and the
// parse on the task runner alone, without a window. Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ui_jobs
// The counters carry the figures; the iteration time is the whole job.
#include "io/ImportTask.h"
#include "scene/Scene.h"
#include "services/SettingsStore.h"
#include "services/TaskRunner.h"
#include "ui/MainWindow.h"
#include "ui/TaskDialog.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/Viewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace kr;

namespace {

constexpr int kColumns = 1000;   // quads per grid row, two triangles each

// A grid of kColumns × `rows` quads, each written as two triangles.
QString writeGridObj(const QString &path, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray text;
    text.reserve(1 << 22);
    text += "o 网格\n";
    const auto flush = [&] {
        file.write(text);
        text.clear();
    };
    for (int y = 0; y <= rows; ++y) {
        for (int x = 0; x <= kColumns; ++x)
            text += "v " + QByteArray::number(x * 0.01, 'f', 4) + ' '
                    + QByteArray::number(y * 0.01, 'f', 4) + " 0\n";
        if (text.size() > (1 << 21))
            flush();
    }
    const int stride = kColumns + 1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const int a = y * stride + x + 1;
            const int c = a + stride + 1;
            text += "f " + QByteArray::number(a) + ' ' + QByteArray::number(a + 1) + ' '
                    + QByteArray::number(c) + "\nf " + QByteArray::number(a) + ' '
                    + QByteArray::number(c) + ' ' + QByteArray::number(c - 1) + '\n';
        }
        if (text.size() > (1 << 21))
            flush();
    }
    flush();
    return file.error() == QFileDevice::NoError ? path : QString();
}

// The longest interval between the ticks of a 1 ms timer, in milliseconds.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    // Closes the interval running now and returns the longest one since the last call.
    double restart()
    {
        tick();
        const double longest = m_longest;
        m_longest = 0;
        return longest;
    }
    void stop() { m_timer.stop(); }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, double(now - m_last) / 1e6);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

void processEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Arguments: grid rows (× 2000 triangles); whether the window repaints ten times a second
// during the parse, as it does while the user orbits the camera.
void BM_ImportObjThroughWindow(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const bool repaintDuringParse = state.range(1) != 0;
    QTemporaryDir dir;
    const QString path = writeGridObj(dir.filePath(QStringLiteral("grid.obj")), rows);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the OBJ");
        return;
    }

    double frameGap = 0;
    double parseGap = 0;
    double applyMs = 0;
    double afterGap = 0;
    for (auto _ : state) {
        MainWindow window;
        window.show();
        processEventsFor(1000);
        auto *runner = window.findChild<TaskRunner *>();
        const int facesBefore = window.document()->sceneStats().faces;

        GapMeter meter;
        QTimer repaint;
        repaint.setInterval(100);
        QObject::connect(&repaint, &QTimer::timeout, window.viewportWidget(),
                         [&window] { window.viewportWidget()->update(); });

        // One frame of this window on this machine, without any job.
        meter.start();
        repaint.start();
        processEventsFor(1000);
        repaint.stop();
        frameGap = meter.restart();
        processEventsFor(200);

        QElapsedTimer apply;
        bool done = false;
        // Connected before the window's completion handler, so it runs just before it.
        QObject::connect(runner, &TaskRunner::finished, &window, [&] {
            repaint.stop();
            parseGap = meter.restart();
            apply.start();
        });
        QElapsedTimer job;
        job.start();
        meter.restart();
        if (repaintDuringParse)
            repaint.start();
        // What importObj() does once the file is chosen.
        auto *dialog = new TaskDialog(QStringLiteral("导入 OBJ"), &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        window.attachTaskDialog(dialog);
        window.runImportJob(path, dialog);
        dialog->show();
        // Connected after it: runs once the import is applied.
        QObject::connect(runner, &TaskRunner::finished, &window, [&] {
            applyMs = double(apply.nsecsElapsed()) / 1e6;
            meter.restart();
            done = true;
        });
        while (!done)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(job.nsecsElapsed()) / 1e9);
        processEventsFor(1000);
        afterGap = meter.restart();
        meter.stop();
        if (window.document()->sceneStats().faces != facesBefore + rows * kColumns * 2)
            state.SkipWithError("the import did not arrive");
        window.undo()->clear();
    }
    state.counters["triangles"] = double(rows) * kColumns * 2;
    state.counters["window_frame_ms"] = frameGap;
    state.counters["parse_max_gap_ms"] = parseGap;
    state.counters["apply_ms"] = applyMs;
    state.counters["after_apply_max_gap_ms"] = afterGap;
}
BENCHMARK(BM_ImportObjThroughWindow)
    ->Args({100, 0})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same parse on the runner alone: what the event loop sees of the worker by itself.
void BM_ImportObjOnRunnerOnly(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeGridObj(dir.filePath(QStringLiteral("grid.obj")), int(state.range(0)));
    double gap = 0;
    for (auto _ : state) {
        TaskRunner runner;
        GapMeter meter;
        bool done = false;
        QObject::connect(&runner, &TaskRunner::finished, [&] {
            gap = meter.restart();
            done = true;
        });
        auto result = std::make_shared<ObjImportResult>();
        QElapsedTimer job;
        job.start();
        meter.start();
        runner.start(QStringLiteral("parse"), [path, result](const TaskProgress &progress,
                                                              const TaskCancelled &cancelled,
                                                              QString *error) {
            return ImportTask::runObj(path, *result, progress, cancelled, error);
        });
        while (!done)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(job.nsecsElapsed()) / 1e9);
        meter.stop();
    }
    state.counters["parse_max_gap_ms"] = gap;
}
BENCHMARK(BM_ImportObjOnRunnerOnly)
    ->Arg(500)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    SettingsStore().setTutorialSeen(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
