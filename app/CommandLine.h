// The command line of the korvantis executable: the raw-argument pre-scan that must run
// before any path is resolved, the parser with its eleven options, and the small value rules
// of the windowed run (window size and capture delay).
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace kr {

struct PreScan {
    QString home;          // empty when no usable --home was given
    bool selftest = false; // --selftest or --selftest=...
};

// Walks the raw arguments after the program name (only when there are at least two).
PreScan preScanArguments(const QStringList &rawArguments);

// Adds the description, help, version and the eleven options in their fixed order.
void configureParser(QCommandLineParser &parser);

// A decimal 32-bit integer, or 0 for anything else.
int integerOrZero(const QString &text);

// "WxH" (lower-case x, empty parts dropped) clamped to 1080...3840 by 680...2160; an invalid
// QSize for any other shape.
QSize parseWindowSize(const QString &value);

// The capture delay in ms: raised to 300 when it is 300 or less or not an integer.
int captureDelayMs(const QString &value);

} // namespace kr
