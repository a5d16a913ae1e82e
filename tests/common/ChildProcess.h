// Environment of a test's child process that opens the real display.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kr::test {

// Under the sanitizers the GL driver is unloaded when the child's display closes, before the
// leak check runs, so the driver's own allocations show without a module name and no
// suppression can name them. The child then runs without the leak check; the program's own
// code is leak-checked by the in-process window tests.
inline void skipLeakCheckUnderSanitizers(QProcessEnvironment &env)
{
    if (env.contains(QStringLiteral("KORVANTIS_SANITIZER_BUILD")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
}

} // namespace kr::test
