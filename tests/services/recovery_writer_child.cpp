// Child process of the recovery kill test: writes numbered scenes into one recovery snapshot,
// one after another, until it is killed. It prints "begin N" before and "written N" after each
// write, so the parent knows what may be on disk when its SIGKILL lands.
// Usage: recovery_writer_child <dir> <key> <first number>
#include "RecoverySnapshotFixture.h"
#include "services/RecoveryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

using namespace kr;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: recovery_writer_child <dir> <key> <first number>\n");
        return 2;
    }
    const RecoveryStore store(args.at(1), args.at(2));
    const qint64 first = args.at(3).toLongLong();

    // A parent that died without killing us must not leave a writer behind for long.
    QElapsedTimer lifetime;
    lifetime.start();
    Scene scene;
    for (qint64 version = first; lifetime.elapsed() < 120000; ++version) {
        test::buildVersionedScene(scene, version);
        std::printf("begin %lld\n", static_cast<long long>(version));
        std::fflush(stdout);
        QString error;
        if (!store.write(scene, QStringLiteral("/work/版本.json"), &error)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("written %lld\n", static_cast<long long>(version));
        std::fflush(stdout);
    }
    return 0;
}
