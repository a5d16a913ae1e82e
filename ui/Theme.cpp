/*
 * Styles the whole application from one set of tokens. applyTheme() installs the Fusion style,
 * then a palette built from theme(), then a style sheet that themesheet::expand() makes by
 * replacing the @placeholders of the template with token values. Palette and sheet read the same
 * tokens, so parts drawn by the style and parts drawn by the sheet agree in colour. Widgets opt in
 * to special looks through their object names, such as #taskDialog, or through dynamic properties,
 * such as variant and severity; renaming either in a widget silently drops its rules.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <algorithm>
#include <utility>
#include <vector>

namespace kr {

namespace {

// Every value is a placeholder; see the token table in expand().
const char *const kStyleSheetTemplate = R"(
QMainWindow, QDialog { background: @window; }
QWidget { color: @text; font-family: "Microsoft YaHei UI"; font-size: @fontBody; }
QToolTip { background: @elevated; color: @text; border: 1px solid @borderStrong; padding: @spaceTight @space; }

QMenuBar { background: @sunken; border-bottom: 1px solid @border; padding: 2px @spaceTight; }
QMenuBar::item { background: transparent; padding: 5px 10px; border-radius: @radiusSmall; }
QMenuBar::item:selected { background: @elevated; }
QMenuBar::item:pressed { background: @panel; }
QMenu { background: @elevated; border: 1px solid @borderStrong; padding: @spaceTight; }
QMenu::item { padding: 6px 28px 6px 14px; border-radius: @radiusSmall; }
QMenu::item:selected { background: @selection; }
QMenu::item:disabled { color: @textDim; }
QMenu::separator { height: 1px; background: @border; margin: @spaceTight 6px; }
QMenu::icon { padding-left: 4px; }

QToolBar { background: @sunken; border: none; border-bottom: 1px solid @border; spacing: 0; padding: 3px @spaceTight; }
QToolBar::separator { width: 1px; background: @border; margin: 5px 6px; }
QToolButton { color: @textMuted; background: transparent; border: 1px solid transparent; border-radius: @radiusSmall; padding: 0 9px; min-height: @controlH; min-width: 24px; }
QToolButton:hover { background: @elevated; color: @text; }
QToolButton:pressed { background: @panel; }
QToolButton:checked { background: @accentGhost; border-color: @accent; color: @accentHover; }
QToolButton:checked:hover { background: @accentSoft; }
QToolButton:focus { border-color: @accent; }
QToolButton:disabled { color: @textDim; }
QToolButton::menu-indicator { image: none; width: 0; }
QToolButton#addPrimitiveButton { background: @accent; border-color: @accent; color: @accentText; font-weight: 600; padding: 0 14px; }
QToolButton#addPrimitiveButton:hover { background: @accentHover; border-color: @accentHover; }
QToolButton#addPrimitiveButton:pressed { background: @accentPressed; border-color: @accentPressed; }

#segment { background: transparent; border: none; }
#segment QToolButton { border: 1px solid @border; border-left: none; border-radius: 0; background: @panel; color: @textMuted; padding: 0 10px; min-height: @controlH; }
#segment QToolButton[segmentEdge="first"] { border-left: 1px solid @border; border-top-left-radius: @radiusSmall; border-bottom-left-radius: @radiusSmall; }
#segment QToolButton[segmentEdge="last"] { border-top-right-radius: @radiusSmall; border-bottom-right-radius: @radiusSmall; }
#segment QToolButton:hover { background: @elevated; color: @text; }
#segment QToolButton:checked { background: @selectionStrong; border-color: @borderStrong; color: @text; font-weight: 600; }
#segment QToolButton:checked[accentDot="true"] { color: @accentHover; }
#segment QToolButton:focus { border-color: @accent; }
#segment QToolButton:disabled { color: @textDim; }

QLabel { background: transparent; }
#brandLabel { color: @textMuted; font-weight: 700; font-size: @fontTitle; padding: 0 @space 0 @spaceTight; }
#toolbarLabel { color: @textDim; font-size: @fontSmall; padding: 0 2px 0 @space; }
#panelTitle { font-size: @fontTitle; font-weight: 700; color: @text; }
#panelSubtitle { color: @textMuted; font-size: @fontSmall; }
#sectionLabel { color: @textMuted; font-size: @fontSmall; padding-top: 2px; }
#mutedLabel { color: @textMuted; font-size: @fontSmall; }
#mutedLabel[severity="warning"] { color: @warning; }
#mutedLabel[severity="error"] { color: @danger; font-weight: 600; }
#axisLabel { color: @textDim; font-size: @fontSmall; }
#dialogTitle { font-size: @fontHeading; font-weight: 700; color: @text; }
#hintLabel, #fileLabel { color: @textMuted; padding-right: @spaceWide; }
#statsLabel { color: @textMuted; padding-left: @space; }
#modeLabel { color: @textMuted; border-left: 1px solid @border; padding: 0 @spaceWide; }
#messageLabel { color: @text; padding-left: @spaceWide; }
#messageLabel[severity="warning"] { color: @warning; font-weight: 600; }
#messageLabel[severity="error"] { color: @danger; font-weight: 600; }
#statusPill { color: @textMuted; background: @panel; border: 1px solid @border; border-radius: 9px; padding: 1px 9px; font-size: @fontSmall; }
#statusPill[kind="ok"] { color: @success; border-color: @success; }
#statusPill[kind="warn"] { color: @warning; border-color: @warning; }
#statusPill[kind="error"] { color: @danger; border-color: @danger; }

QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QTextEdit { background: @sunken; border: 1px solid @border; border-radius: @radiusSmall; padding: 3px 6px; min-height: 22px; selection-background-color: @accent; selection-color: @accentText; }
QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover, QPlainTextEdit:hover, QTextEdit:hover { border-color: @borderStrong; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: @accent; }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: @textDim; background: @panel; }
QComboBox::drop-down { width: 18px; border: none; }
QComboBox QAbstractItemView { background: @elevated; border: 1px solid @borderStrong; selection-background-color: @selection; selection-color: @text; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { background: @elevated; width: 15px; border: none; }

QPushButton { background: @elevated; border: 1px solid @borderStrong; border-radius: @radiusSmall; padding: 0 14px; min-height: @controlH; }
QPushButton:hover { background: #28313D; }
QPushButton:pressed { background: @panel; }
QPushButton:focus { border-color: @accent; }
QPushButton:disabled { color: @textDim; background: @panel; border-color: @border; }
QPushButton[variant="primary"] { background: @accent; border-color: @accent; color: @accentText; font-weight: 600; }
QPushButton[variant="primary"]:hover { background: @accentHover; border-color: @accentHover; }
QPushButton[variant="primary"]:pressed { background: @accentPressed; border-color: @accentPressed; }
QPushButton[variant="primary"]:disabled { background: @panel; border-color: @border; color: @textDim; }
QPushButton[variant="ghost"] { background: transparent; border-color: transparent; color: @textMuted; }
QPushButton[variant="ghost"]:hover { background: @elevated; color: @text; }
QPushButton[variant="ghost"]:focus { border-color: @borderStrong; }
QPushButton[variant="danger"] { background: transparent; border-color: @danger; color: @danger; }
QPushButton[variant="danger"]:hover { background: rgba(208, 108, 98, 40); }

QCheckBox { color: @textMuted; spacing: 6px; }
QCheckBox::indicator { width: 15px; height: 15px; border: 1px solid @borderStrong; border-radius: 3px; background: @sunken; }
QCheckBox::indicator:hover { border-color: @accent; }
QCheckBox::indicator:checked { background: @accent; border-color: @accent; }
QCheckBox:focus { color: @text; }
QCheckBox:disabled { color: @textDim; }

QDockWidget { color: @textMuted; titlebar-close-icon: none; titlebar-normal-icon: none; }
QDockWidget::title { background: @window; color: @text; padding: 6px 10px; border-bottom: 1px solid @border; text-align: left; font-size: @fontSmall; }

QStatusBar { background: @sunken; border-top: 1px solid @border; color: @textMuted; min-height: 22px; }
QStatusBar::item { border: none; }
QStatusBar QLabel { color: @textMuted; font-size: @fontSmall; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #333D49; border-radius: 5px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #44505E; }
QScrollBar::handle:horizontal { background: #333D49; border-radius: 5px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QTreeWidget, QTreeView { background: @sunken; alternate-background-color: @panel; border: none; outline: none; padding-top: 2px; }
QTreeView::item { height: @rowH; padding: 1px 4px; }
QTreeView::item:hover { background: @elevated; }
QTreeView::item:selected { background: @selection; color: @text; }
QTreeView::item:selected:!active { color: @textMuted; }
QTreeView::item:selected:hover { background: @selectionStrong; }
QHeaderView::section { background: @sunken; color: @textDim; border: none; border-bottom: 1px solid @border; padding: 4px 6px; font-size: @fontSmall; }
QTableWidget, QTableView { background: @sunken; alternate-background-color: @panel; border: 1px solid @border; gridline-color: @border; selection-background-color: @selection; selection-color: @text; }
QTableWidget::item, QTableView::item { padding: 3px 6px; }

QGroupBox { border: none; margin-top: @space; padding-top: @space; }
QGroupBox::title { subcontrol-origin: margin; left: 0; color: @textMuted; font-size: @fontSmall; }

QTabWidget::pane { border: none; border-top: 1px solid @border; background: @panel; }
QTabBar::tab { background: transparent; color: @textDim; padding: 6px 14px; border-bottom: 2px solid transparent; }
QTabBar::tab:hover { color: @text; }
QTabBar::tab:selected { color: @text; border-bottom: 2px solid @accent; }

QProgressBar { background: @sunken; border: 1px solid @border; border-radius: @radiusSmall; max-height: 8px; min-height: 8px; text-align: center; color: transparent; }
QProgressBar::chunk { background: @accent; border-radius: 3px; }

QScrollArea { background: transparent; border: none; }
QSplitter::handle { background: @border; }
QSplitter::handle:hover { background: @accent; }

#emptyStateTitle { font-size: 14pt; font-weight: 700; color: @text; }
#emptyStateBody { color: @textMuted; }
#emptyStateHint { color: @textDim; font-size: @fontSmall; }
#emptyStateCard { background: @panel; border: 1px solid @border; border-radius: @radiusLarge; }
#welcomeCard, #tutorialCard { background: @panel; border: 1px solid @borderStrong; border-radius: @radiusLarge; }
#welcomeOverlay { background: transparent; }
#tutorialProgress { color: @textMuted; font-size: @fontSmall; font-weight: 600; }
#tutorialTitle { color: @text; font-size: 12pt; font-weight: 700; }
#tutorialBody { color: @text; }
#tutorialHint { color: @textMuted; font-size: @fontSmall; }
#tutorialCloseButton { padding: 0 8px; min-height: 24px; font-size: @fontSmall; }
QDialog#taskDialog { background: @panel; }
#taskStage { color: @text; font-size: @fontTitle; }
#taskDetail { color: @textMuted; font-size: @fontSmall; }
)";

} // namespace

// The tokens are built on the first call and live until the program ends, so the returned
// reference can be kept. The object is const and shared by all callers; a different look needs
// another ThemeTokens passed to expand().
const ThemeTokens &theme()
{
    static const ThemeTokens tokens;
    return tokens;
}

namespace themesheet {

// Writes a colour with transparency in style sheet syntax, which QColor::name() cannot do because
// its default form is #rrggbb. The alpha argument runs from 0 to 255 and replaces the colour's own
// alpha: 40 is about 16 percent opaque and 22 about 9 percent. Red 10, green 20, blue 30 with
// alpha 40 gives "rgba(10, 20, 30, 40)".
QString rgba(const QColor &color, int alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(alpha);
}

// Plain text substitution with no knowledge of style sheet syntax. A placeholder without a table
// row is not reported: it stays in the text, or, if it begins with a known name, is half replaced,
// so "@textFoo" would become the text colour followed by "Foo". A new token therefore needs a row
// here before the template uses it.
QString expand(const QString &templateText, const ThemeTokens &t, bool reduceMotion)
{
    // The units are added here, so the template writes a bare "@spaceTight" and must not append
    // its own. Font sizes are in points and follow the screen's logical DPI; radii, spacing and
    // heights are in pixels.
    const auto px = [](int v) { return QStringLiteral("%1px").arg(v); };
    const auto pt = [](int v) { return QStringLiteral("%1pt").arg(v); };
    // Row order is free, since the sort below decides the order of replacement. Values must not
    // contain '@': each pass scans the whole text, including what earlier passes inserted, so such
    // a value could be expanded a second time. The hex colours, rgba() strings and lengths used
    // here meet that rule.
    std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("@window"), t.window.name()},
        {QStringLiteral("@panel"), t.panel.name()},
        {QStringLiteral("@elevated"), t.elevated.name()},
        {QStringLiteral("@sunken"), t.sunken.name()},
        {QStringLiteral("@border"), t.border.name()},
        {QStringLiteral("@borderStrong"), t.borderStrong.name()},
        {QStringLiteral("@selection"), t.selection.name()},
        {QStringLiteral("@selectionStrong"), t.selectionStrong.name()},
        {QStringLiteral("@text"), t.text.name()},
        {QStringLiteral("@textMuted"), t.textMuted.name()},
        {QStringLiteral("@textDim"), t.textDim.name()},
        {QStringLiteral("@accent"), t.accent.name()},
        {QStringLiteral("@accentHover"), t.accentHover.name()},
        {QStringLiteral("@accentPressed"), t.accentPressed.name()},
        {QStringLiteral("@accentText"), t.accentText.name()},
        {QStringLiteral("@danger"), t.danger.name()},
        {QStringLiteral("@success"), t.success.name()},
        {QStringLiteral("@warning"), t.warning.name()},
        {QStringLiteral("@accentSoft"), rgba(t.accent, 40)},
        {QStringLiteral("@accentGhost"), rgba(t.accent, 22)},
        {QStringLiteral("@shadow"), rgba(QColor(Qt::black), 90)},
        {QStringLiteral("@fontSmall"), pt(t.fontSmall)},
        {QStringLiteral("@fontBody"), pt(t.fontBody)},
        {QStringLiteral("@fontTitle"), pt(t.fontTitle)},
        {QStringLiteral("@fontHeading"), pt(t.fontHeading)},
        {QStringLiteral("@radiusSmall"), px(t.radiusSmall)},
        {QStringLiteral("@radius"), px(t.radius)},
        {QStringLiteral("@radiusLarge"), px(t.radiusLarge)},
        {QStringLiteral("@spaceTight"), px(t.spaceTight)},
        {QStringLiteral("@space"), px(t.space)},
        {QStringLiteral("@spaceWide"), px(t.spaceWide)},
        {QStringLiteral("@controlH"), px(t.controlH)},
        {QStringLiteral("@rowH"), px(t.rowH)},
        {QStringLiteral("@iconSize"), px(t.iconSize)},
        {QStringLiteral("@motion"), reduceMotion ? QStringLiteral("0ms") : QStringLiteral("90ms")},
    };
    // Longest first: a placeholder that begins with a shorter one is consumed before the
    // shorter one could match its prefix.
    std::stable_sort(table.begin(), table.end(), [](const auto &a, const auto &b) {
        // For example "@accentHover" (12 characters) goes before "@accent" (7). The other way
        // round, "@accentHover" would turn into the accent colour followed by a stray "Hover", and
        // the rule using it would no longer parse. Two different names of equal length cannot be
        // prefixes of each other, so their relative order does not affect the result.
        return a.first.size() > b.first.size();
    });
    // Works on a copy, so the caller's template stays unexpanded and can be filled again with
    // other tokens.
    QString sheet = templateText;
    // Each row replaces every occurrence in the text. Matching ignores case, so "@rowh" works like
    // "@rowH", and two tokens whose names differ only in case could not be told apart.
    for (const auto &[placeholder, value] : table)
        sheet.replace(placeholder, value, Qt::CaseInsensitive);
    return sheet;
}

// Returns the raw template, which is not valid as a style sheet until expand() has filled it. When
// editing it, mind specificity: [variant="primary"] and :disabled weigh the same and the later
// rule wins, which is why the primary variant repeats its own :disabled rule. Likewise "#segment
// QToolButton" outranks the plain QToolButton state rules through its object name, so the segment
// buttons spell out their own hover, checked, focus and disabled states.
QString styleSheetTemplate()
{
    return QString::fromUtf8(kStyleSheetTemplate);
}

} // namespace themesheet

void applyTheme(bool reduceMotion)
{
    // The cast also yields null for a program running with only a QCoreApplication, or with no
    // application object yet; the call then does nothing, so it must come after the QApplication
    // is created.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    const ThemeTokens &t = theme();
    // Comes before the palette because switching the style can put the application palette back to
    // default colours. Fusion draws from the palette on every platform, where native styles may
    // ignore it. QApplication takes ownership of the new style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Covers what the style sheet does not reach. Without a colour group, setColor() writes the
    // active, inactive and disabled groups together; roles not set here keep the default palette's
    // colours.
    QPalette palette;
    palette.setColor(QPalette::Window, t.window);
    palette.setColor(QPalette::WindowText, t.text);
    // Base and AlternateBase use the same tokens as the background and alternate-background-color
    // of the tree and table rules, so alternating rows look the same whichever source paints them.
    palette.setColor(QPalette::Base, t.sunken);
    palette.setColor(QPalette::AlternateBase, t.panel);
    palette.setColor(QPalette::Text, t.text);
    palette.setColor(QPalette::Button, t.elevated);
    palette.setColor(QPalette::ButtonText, t.text);
    // The accent pair matches the selection colours the sheet gives to text inputs. Trees, tables
    // and combo box lists are set to the selection token by the sheet instead, so changing
    // Highlight alone does not recolour them.
    palette.setColor(QPalette::Highlight, t.accent);
    palette.setColor(QPalette::HighlightedText, t.accentText);
    palette.setColor(QPalette::ToolTipBase, t.elevated);
    palette.setColor(QPalette::ToolTipText, t.text);
    palette.setColor(QPalette::PlaceholderText, t.textDim);
    // These three must follow the calls without a group above, which also fill the disabled group
    // and would otherwise overwrite the dim colour with the normal text colour.
    palette.setColor(QPalette::Disabled, QPalette::Text, t.textDim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, t.textDim);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, t.textDim);
    QApplication::setPalette(palette);

    // Replaces the previous application sheet as a whole, so calling applyTheme() again, for
    // example with another reduceMotion value, does not pile up rules. Qt matches property
    // selectors such as [severity="error"] when it polishes a widget; code that changes such a
    // property on a widget already shown has to unpolish and polish it to see the new look.
    app->setStyleSheet(themesheet::expand(themesheet::styleSheetTemplate(), t, reduceMotion));
}

} // namespace kr
