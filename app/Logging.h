// The process-wide log: one file, truncated at every start, one line per Qt message
// ("<local ISO time with ms> [LEVEL] text"), flushed per line. Any thread may log; lines are
// serialised by one mutex. A fatal message is written, then the process aborts.
#pragma once

#include <QString>
#include <QtGlobal>

namespace kr {

// The bracketed level word for a Qt message type: DEBUG, INFO, WARN, ERROR, FATAL.
const char *logLevelWord(QtMsgType type);

// Opens `path` (write-only, truncated) and writes the "log started" line. Returns false when
// the file could not be opened; the handler then drops every message.
bool openLogFile(const QString &path);
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace kr
