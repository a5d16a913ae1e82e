/*
 * Builds a settings form over a SettingsStore held by reference. Values flow from the store into
 * the editors when the dialog is built and after a reset, and back only when the save button is
 * clicked, so cancelling discards plain edits. The constructor creates the editors and sets the
 * interval range first, then wires the signals, and loads the values last. No editor writes to the
 * store on its own.
 */
#include "ui/SettingsDialog.h"

#include "services/AppPaths.h"
#include "services/SettingsStore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kr {

namespace {

// The object name is a stable handle for finding the box from outside; `name` must be Latin-1. The
// box belongs to `parent`, so the caller never deletes it.
QCheckBox *namedCheck(const QString &text, const char *name, QWidget *parent)
{
    auto *check = new QCheckBox(text, parent);
    check->setObjectName(QLatin1String(name));
    return check;
}

} // namespace

SettingsDialog::SettingsDialog(SettingsStore &store, QWidget *parent)
    : QDialog(parent), m_store(store)
{
    setWindowTitle(QStringLiteral("首选项"));
    setMinimumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("首选项"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);

    // Created without a parent because addRow() below hands the layout to the form.
    auto *autosaveRow = new QHBoxLayout;
    m_autosaveCheck = namedCheck(QStringLiteral("启用自动保存"), "autosaveCheck", this);
    m_autosaveIntervalSpin = new QSpinBox(this);
    m_autosaveIntervalSpin->setObjectName(QStringLiteral("autosaveIntervalSpin"));
    m_autosaveIntervalSpin->setRange(SettingsStore::kMinAutosaveSeconds,
                                     SettingsStore::kMaxAutosaveSeconds);
    m_autosaveIntervalSpin->setSingleStep(30);
    m_autosaveIntervalSpin->setSuffix(QStringLiteral(" 秒"));
    autosaveRow->addWidget(m_autosaveCheck);
    autosaveRow->addWidget(m_autosaveIntervalSpin);
    autosaveRow->addStretch(1);
    form->addRow(QStringLiteral("自动保存"), autosaveRow);

    m_recoveryCheck = namedCheck(QStringLiteral("异常退出后提示恢复上次未保存的修改"),
                                 "recoveryCheck", this);
    form->addRow(QStringLiteral("崩溃恢复"), m_recoveryCheck);
    m_reduceMotionCheck = namedCheck(QStringLiteral("减少动态效果"), "reduceMotionCheck", this);
    form->addRow(QStringLiteral("界面"), m_reduceMotionCheck);
    m_showWelcomeCheck =
        namedCheck(QStringLiteral("空场景时显示开始引导"), "showWelcomeCheck", this);
    form->addRow(QStringLiteral("引导"), m_showWelcomeCheck);

    // The three-argument arg() fills all markers in one pass, so a path that itself contains "%1"
    // is not expanded again. The text is built once and does not follow later path changes.
    QString files = QStringLiteral("配置：%1\n自动保存目录：%2\n历史：%3")
                        .arg(m_store.filePath(), AppPaths::recoveryDir(), AppPaths::historyFile());
    if (AppPaths::hasHomeOverride())
        files += QStringLiteral("\n隔离运行：KORVANTIS_HOME=%1").arg(AppPaths::homeOverride());
    m_localFiles = new QLabel(files, this);
    m_localFiles->setObjectName(QStringLiteral("mutedLabel"));
    m_localFiles->setWordWrap(true);
    m_localFiles->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("本地文件"), m_localFiles);
    layout->addLayout(form);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *defaultsButton = new QPushButton(QStringLiteral("恢复默认值"), this);
    // Matches the [variant="ghost"] rules of the application style sheet; set before the button is
    // first shown, so no re-polish is needed.
    defaultsButton->setProperty("variant", QStringLiteral("ghost"));
    auto *cancelButton = new QPushButton(QStringLiteral("取消"), this);
    auto *saveButton = new QPushButton(QStringLiteral("保存设置"), this);
    saveButton->setProperty("variant", QStringLiteral("primary"));
    saveButton->setDefault(true);
    buttons->addWidget(defaultsButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);

    connect(m_autosaveCheck, &QCheckBox::toggled, m_autosaveIntervalSpin, &QWidget::setEnabled);
    connect(defaultsButton, &QPushButton::clicked, this, &SettingsDialog::restoreDefaults);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The store is written before accept(), so code reacting to the accepted dialog already reads
    // the new values.
    connect(saveButton, &QPushButton::clicked, this, [this] {
        applyToStore();
        accept();
    });
    loadFromStore();
}

void SettingsDialog::loadFromStore()
{
    m_autosaveCheck->setChecked(m_store.autosaveEnabled());
    m_autosaveIntervalSpin->setValue(m_store.autosaveIntervalSeconds());
    // Needed besides the toggled() connection, which fires only on a change: with autosave off in
    // the store and a box that is still unchecked, setChecked(false) emits nothing and the spin
    // box would stay enabled.
    m_autosaveIntervalSpin->setEnabled(m_store.autosaveEnabled());
    m_recoveryCheck->setChecked(m_store.recoveryEnabled());
    m_reduceMotionCheck->setChecked(m_store.reduceMotion());
    m_showWelcomeCheck->setChecked(m_store.showWelcome());
}

void SettingsDialog::applyToStore()
{
    m_store.setAutosaveEnabled(m_autosaveCheck->isChecked());
    // Written even with autosave off: a disabled spin box keeps its value, so the interval is
    // still there when autosave is turned on again.
    m_store.setAutosaveIntervalSeconds(m_autosaveIntervalSpin->value());
    m_store.setRecoveryEnabled(m_recoveryCheck->isChecked());
    m_store.setReduceMotion(m_reduceMotionCheck->isChecked());
    m_store.setShowWelcome(m_showWelcomeCheck->isChecked());
}

void SettingsDialog::restoreDefaults()
{
    // The reset must come first, since the reload reads the store; edits not yet saved are
    // overwritten by the defaults.
    m_store.resetToDefaults();
    loadFromStore();
}

} // namespace kr
