// The application's one dark theme: design tokens (colours, font sizes, radii, spacings,
// control heights), the palette derived from them and a style sheet whose values are written
// as "@token" placeholders. Widgets set only object names and dynamic properties (severity,
// kind, variant, segmentEdge, accentDot); the sheet gives them their look.
#pragma once

#include <QColor>
#include <QString>

namespace kr {

struct ThemeTokens {
    QColor window{0x11, 0x15, 0x1A};
    QColor panel{0x17, 0x1C, 0x23};
    QColor elevated{0x1F, 0x26, 0x30};
    QColor sunken{0x0C, 0x0F, 0x13};
    QColor border{0x26, 0x2E, 0x38};
    QColor borderStrong{0x39, 0x43, 0x4F};
    QColor selection{0x26, 0x30, 0x3C};
    QColor selectionStrong{0x30, 0x3B, 0x4A};
    QColor text{0xE4, 0xE9, 0xF0};
    QColor textMuted{0xAF, 0xB9, 0xC6};
    QColor textDim{0x93, 0x9E, 0xAC};
    QColor accent{0xE0, 0x8A, 0x45};
    QColor accentHover{0xF0, 0x9A, 0x55};
    QColor accentPressed{0xC2, 0x76, 0x3A};
    QColor accentText{0x16, 0x11, 0x0B};
    QColor danger{0xD0, 0x6C, 0x62};
    QColor success{0x68, 0xB0, 0x74};
    QColor warning{0xDD, 0xA8, 0x50};
    int fontSmall = 10;   // points
    int fontBody = 10;
    int fontTitle = 11;
    int fontHeading = 13;
    int radiusSmall = 3;  // pixels
    int radius = 5;
    int radiusLarge = 7;
    int spaceTight = 4;
    int space = 8;
    int spaceWide = 12;
    int controlH = 28;
    int rowH = 28;
    int iconSize = 16;
};

// The tokens, created on first use; the reference stays valid for the whole run.
const ThemeTokens &theme();

// The pieces applyTheme is made of, open to tests.
namespace themesheet {
// "rgba(r, g, b, alpha)" with decimal integers.
QString rgba(const QColor &color, int alpha);
// Replaces every "@token" placeholder of the template, ignoring case, longer names first so
// that "@textMuted" is never read as "@text" + "Muted". "@motion" is "0ms" with reduceMotion,
// else "90ms".
QString expand(const QString &templateText, const ThemeTokens &tokens, bool reduceMotion);
// The style sheet template with its placeholders.
QString styleSheetTemplate();
} // namespace themesheet

// Installs the Fusion style, the palette and the expanded style sheet process-wide. Does
// nothing unless the application object is a QApplication.
void applyTheme(bool reduceMotion);

} // namespace kr
