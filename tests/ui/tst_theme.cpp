// The theme: placeholder expansion (longest first, any case), the token values, the rules the
// panels bind to, and an application with the theme applied (palette, style, CJK font).
#include "ui/Theme.h"

#include "app/AppFont.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>

using namespace kr;

// Checks the theme on two levels: as text, by expanding the style sheet template and searching the
// result, and as an effect, by applying the theme to the running application and reading back
// palettes and fonts. Qt Test calls a slot ending in _data first and then runs the slot of the
// same name once per row. The text tests touch no application state, while the last two slots
// change it through applyTheme, so each calls that itself before checking widgets.
class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void expandEveryPlaceholder_data();
    void expandEveryPlaceholder();
    void sheetHasNoPlaceholderLeft();
    void sheetBindsNamesAndProperties_data();
    void sheetBindsNamesAndProperties();
    void appliedThemeStylesWidgets();
    void uiFontResolvesToCjkFace();
};

void TestTheme::expandEveryPlaceholder_data()
{
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("expanded");
    // Expected values are literals, not read from theme(), so changing a token means changing its
    // row here too. Several names are prefixes of others: if @border were replaced before
    // @borderStrong, the longer one would come out as #262e38Strong instead of #39434f.
    const QList<QPair<const char *, const char *>> rows = {
        {"@window", "#11151a"},        {"@panel", "#171c23"},
        {"@elevated", "#1f2630"},      {"@sunken", "#0c0f13"},
        {"@border", "#262e38"},        {"@borderStrong", "#39434f"},
        {"@selection", "#26303c"},     {"@selectionStrong", "#303b4a"},
        {"@text", "#e4e9f0"},          {"@textMuted", "#afb9c6"},
        {"@textDim", "#939eac"},       {"@accent", "#e08a45"},
        {"@accentHover", "#f09a55"},   {"@accentPressed", "#c2763a"},
        {"@accentText", "#16110b"},    {"@danger", "#d06c62"},
        {"@success", "#68b074"},       {"@warning", "#dda850"},
        {"@accentSoft", "rgba(224, 138, 69, 40)"},
        {"@accentGhost", "rgba(224, 138, 69, 22)"},
        {"@shadow", "rgba(0, 0, 0, 90)"},
        {"@fontSmall", "10pt"},        {"@fontBody", "10pt"},
        {"@fontTitle", "11pt"},        {"@fontHeading", "13pt"},
        {"@radiusSmall", "3px"},       {"@radius", "5px"},
        {"@radiusLarge", "7px"},       {"@spaceTight", "4px"},
        {"@space", "8px"},             {"@spaceWide", "12px"},
        {"@controlH", "28px"},         {"@rowH", "28px"},
        {"@iconSize", "16px"},         {"@motion", "90ms"},
        // Case does not matter.
        {"@TEXTMUTED", "#afb9c6"},     {"@SpaceTight", "4px"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << QString::fromLatin1(row.second);
}

void TestTheme::expandEveryPlaceholder()
{
    QFETCH(QString, placeholder);
    QFETCH(QString, expanded);
    // Surrounded the way a sheet uses it, and next to itself so prefixes cannot merge.
    const QString text = QStringLiteral("a { x: %1; y: %1 %1; }").arg(placeholder);
    // arg() fills every %1, so the @space row expects "a { x: 8px; y: 8px 8px; }": one use ended
    // by a semicolon, one by a blank.
    const QString want = QStringLiteral("a { x: %1; y: %1 %1; }").arg(expanded);
    QCOMPARE(themesheet::expand(text, theme(), false), want);
}

void TestTheme::sheetHasNoPlaceholderLeft()
{
    const QString sheet = themesheet::expand(themesheet::styleSheetTemplate(), theme(), false);
    // On failure the message shows 40 characters from the first '@' left, which names the
    // unexpanded placeholder.
    QVERIFY2(!sheet.contains(QLatin1Char('@')),
             qPrintable(sheet.mid(sheet.indexOf(QLatin1Char('@')), 40)));
    // The muted label is textMuted, never text followed by the rest of the name.
    QVERIFY(sheet.contains(QStringLiteral("#mutedLabel { color: #afb9c6;")));
    // This is what @textMuted becomes if @text is replaced first. The search ignores case because
    // placeholders may be written in any case.
    QVERIFY(!sheet.contains(QStringLiteral("#e4e9f0Muted"), Qt::CaseInsensitive));
    QVERIFY(sheet.contains(QStringLiteral("QToolButton:checked { background: rgba(224, 138, 69, 22);")));
    // The last argument switches motion off: @motion gives 0ms here but 90ms in the table, where
    // it is false.
    QCOMPARE(themesheet::expand(QStringLiteral("@motion"), theme(), true), QStringLiteral("0ms"));
    // The colour channels are the decimal form of #e08a45 (e0 = 224, 8a = 138, 45 = 69), and the
    // alpha is written unchanged as an integer, not as a fraction.
    QCOMPARE(themesheet::rgba(theme().accent, 40), QStringLiteral("rgba(224, 138, 69, 40)"));
    // Measured on the raw template, so a sheet that is largely lost fails here; the search for '@'
    // alone would pass on an empty string.
    QVERIFY(themesheet::styleSheetTemplate().size() > 9000);
}

void TestTheme::sheetBindsNamesAndProperties_data()
{
    QTest::addColumn<QString>("rule");
    // Each entry must occur verbatim in the expanded sheet, spaces and property order included.
    // One that ends in a closing brace fixes the whole rule; one that stops earlier fixes only its
    // beginning, so properties can be added after it. The text also serves as the row name.
    for (const char *rule : {
             "QToolButton#addPrimitiveButton { background: #e08a45; border-color: #e08a45; color: #16110b; font-weight: 600;",
             "#segment QToolButton[segmentEdge=\"first\"] { border-left: 1px solid #262e38;",
             "#segment QToolButton[segmentEdge=\"last\"] { border-top-right-radius: 3px;",
             "#segment QToolButton:checked[accentDot=\"true\"] { color: #f09a55; }",
             "#brandLabel { color: #afb9c6; font-weight: 700; font-size: 11pt; padding: 0 8px 0 4px; }",
             "#mutedLabel[severity=\"warning\"] { color: #dda850; }",
             "#mutedLabel[severity=\"error\"] { color: #d06c62; font-weight: 600; }",
             "#messageLabel[severity=\"error\"] { color: #d06c62; font-weight: 600; }",
             "#statusPill[kind=\"ok\"] { color: #68b074; border-color: #68b074; }",
             "#statusPill[kind=\"warn\"] { color: #dda850; border-color: #dda850; }",
             "#statusPill[kind=\"error\"] { color: #d06c62; border-color: #d06c62; }",
             "QPushButton[variant=\"primary\"] { background: #e08a45;",
             "QPushButton[variant=\"ghost\"] { background: transparent;",
             "QPushButton[variant=\"danger\"]:hover { background: rgba(208, 108, 98, 40); }",
             "#dialogTitle { font-size: 13pt; font-weight: 700; color: #e4e9f0; }",
             "#panelTitle {", "#panelSubtitle {", "#sectionLabel {", "#axisLabel {",
             "#hintLabel, #fileLabel {", "#statsLabel {", "#modeLabel {", "#toolbarLabel {",
             "#emptyStateTitle { font-size: 14pt;", "#emptyStateCard {",
             "#welcomeCard, #tutorialCard {", "#welcomeOverlay {", "#tutorialProgress {",
             "#tutorialTitle { color: #e4e9f0; font-size: 12pt;", "#tutorialBody {",
             "#tutorialHint {", "#tutorialCloseButton {", "QDialog#taskDialog { background: #171c23; }",
             "#taskStage {", "#taskDetail {",
             "QWidget { color: #e4e9f0; font-family: \"Microsoft YaHei UI\"; font-size: 10pt; }"})
        QTest::newRow(rule) << QString::fromUtf8(rule);
}

void TestTheme::sheetBindsNamesAndProperties()
{
    QFETCH(QString, rule);
    const QString sheet = themesheet::expand(themesheet::styleSheetTemplate(), theme(), false);
    QVERIFY(sheet.contains(rule));
}

void TestTheme::appliedThemeStylesWidgets()
{
    applyTheme(false);
    QCOMPARE(QApplication::palette().color(QPalette::Window), theme().window);
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text), theme().textDim);
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), theme().accent);

    QLabel muted(QStringLiteral("说明"));
    muted.setObjectName(QStringLiteral("mutedLabel"));
    // Polishing normally happens when a widget is first shown. Forcing it applies the style sheet
    // to this hidden label, so the object name has to be set beforehand.
    muted.ensurePolished();
    QCOMPARE(muted.palette().color(QPalette::WindowText), theme().textMuted);

    QLabel error(QStringLiteral("错误"));
    error.setObjectName(QStringLiteral("mutedLabel"));
    // Set before polishing, because Qt does not re-evaluate property selectors by itself when a
    // dynamic property changes later.
    error.setProperty("severity", QStringLiteral("error"));
    error.ensurePolished();
    QCOMPARE(error.palette().color(QPalette::WindowText), theme().danger);
    // DemiBold corresponds to the font-weight of 600 in the error rule.
    QCOMPARE(error.font().weight(), QFont::DemiBold);
}

void TestTheme::uiFontResolvesToCjkFace()
{
    // As at start-up: the substitution first, then the theme.
    installCjkFontFallback();
    applyTheme(true);
    QLabel label(QStringLiteral("对象模式"));
    label.ensurePolished();
    QCOMPARE(label.font().family(), QString::fromLatin1(kUiFontFamily));
    // The label's font reports the family that was requested, whereas QFontInfo reports the one
    // the system actually matched. Only the latter shows whether the fallback took effect.
    const QString resolved = QFontInfo(label.font()).family();
    QVERIFY2(cjkFallbackFamilies().contains(resolved), qPrintable(resolved));
    QFont font(QString::fromLatin1(kUiFontFamily));
    // Built from the family name alone, without a widget or style sheet, this font must still have
    // a glyph for the first character of the label.
    QVERIFY(QFontMetrics(font).inFontUcs4(U'对'));
}

// Creates the QApplication that the widgets, palette and fonts above need. The moc file is
// included after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
