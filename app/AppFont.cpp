#include "app/AppFont.h"

namespace kr {

QStringList cjkFallbackFamilies()
{
    // The SC variant first: with only fonts-noto-cjk under a C locale, fontconfig would
    // otherwise pick the Japanese glyph forms.
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Source Han Sans SC")};
}

void installCjkFontFallback()
{
    QFont::insertSubstitutions(QString::fromLatin1(kUiFontFamily), cjkFallbackFamilies());
}

QFont applicationFont()
{
    QFont font(QString::fromLatin1(kUiFontFamily));
    font.setPointSizeF(10.0);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace kr
