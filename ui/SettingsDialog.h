// Edits the user settings: autosave and its interval, crash recovery, reduced motion and the
// welcome overlay; shows where the local files are. "Restore defaults" resets the store at
// once (also when the dialog is cancelled afterwards); saving writes every editor back.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QSpinBox;

namespace kr {

class SettingsStore;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // `store` must outlive the dialog. The editors start from the store's values.
    explicit SettingsDialog(SettingsStore &store, QWidget *parent = nullptr);

    QCheckBox *autosaveCheck() const { return m_autosaveCheck; }
    QSpinBox *autosaveIntervalSpin() const { return m_autosaveIntervalSpin; }
    QCheckBox *recoveryCheck() const { return m_recoveryCheck; }
    QCheckBox *reduceMotionCheck() const { return m_reduceMotionCheck; }
    QCheckBox *showWelcomeCheck() const { return m_showWelcomeCheck; }
    QLabel *localFilesLabel() const { return m_localFiles; }

public slots:
    // Every editor from its setting; the interval only editable with autosave on.
    void loadFromStore();
    // Every setting from its editor (the store clamps the interval).
    void applyToStore();
    // Resets the store and reloads the editors.
    void restoreDefaults();

private:
    SettingsStore &m_store;
    QCheckBox *m_autosaveCheck = nullptr;
    QSpinBox *m_autosaveIntervalSpin = nullptr;
    QCheckBox *m_recoveryCheck = nullptr;
    QCheckBox *m_reduceMotionCheck = nullptr;
    QCheckBox *m_showWelcomeCheck = nullptr;
    QLabel *m_localFiles = nullptr;
};

} // namespace kr
