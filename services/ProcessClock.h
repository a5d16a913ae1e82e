// Milliseconds since this process was started by the system (not since main ran), so that a
// start-up figure includes loading the program and its libraries.
#pragma once

#include <QtGlobal>

namespace kr {

// -1 where the system does not tell.
qint64 millisecondsSinceProcessStart();

} // namespace kr
