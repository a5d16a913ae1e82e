// The application font. The requested family "Microsoft YaHei UI" does not exist on Linux;
// it is substituted by an installed CJK family so that Chinese text never renders as boxes.
#pragma once

#include <QFont>
#include <QStringList>

namespace kr {

constexpr const char *kUiFontFamily = "Microsoft YaHei UI";

// The CJK families tried, in order, for the UI font family.
QStringList cjkFallbackFamilies();
// Registers the substitution; call before any widget exists.
void installCjkFontFallback();
// "Microsoft YaHei UI", 10 pt, antialiased.
QFont applicationFont();

} // namespace kr
