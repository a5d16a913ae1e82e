/*
 * Keeps one open file and a text stream on it as process-wide state behind a mutex. openLogFile
 * attaches the stream; until that has succeeded the stream has no device, and messageHandler uses
 * this as its sign to write nothing.
 */
#include "app/Logging.h"

#include "services/Version.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdlib>
#include <mutex>

namespace {
// Declared before the stream, so it is destroyed after it and the stream's device still exists
// when the stream goes.
QFile g_logFile;
QTextStream g_logStream;
std::mutex g_logMutex;
} // namespace

namespace kr {

const char *logLevelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    // Reached only for a value outside the cases above.
    return "INFO";
}

bool openLogFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logFile.setFileName(path);
    if (!g_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    g_logStream.setDevice(&g_logFile);
    g_logStream << "Korvantis " << kVersion << " log started "
                << QDateTime::currentDateTime().toString(Qt::ISODate) << '\n';
    g_logStream.flush();
    return true;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Held until the function ends. Code under this lock must not log through Qt, since the
    // handler would re-enter and block on the same mutex.
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logStream.device()) {
        g_logStream << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " ["
                    << logLevelWord(type) << "] " << message << '\n';
        g_logStream.flush();
    }
    // Outside the device check, so a fatal message ends the process even when no log is open.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace kr
