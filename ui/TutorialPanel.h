// The tutorial card: one step of the tutorial (progress, a pill telling whether the program
// can do the step for the user, title, body, hint) with buttons for the step's action and for
// moving back and forth. Floats in the bottom-right corner of its parent (the viewport), 18
// pixels from the edges, and follows the parent's resizes. Starts hidden.
#pragma once

#include "services/Tutorial.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace kr {

class TutorialPanel : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kMargin = 18;

    explicit TutorialPanel(QWidget *parent);

    // Shows `step` as number index + 1 of count, then places and raises the card.
    void showStep(const TutorialStep &step, int index, int count);
    // Hides the card.
    void closePanel();
    // Bottom-right corner of the parent, kMargin from its edges, never above or left of
    // kMargin.
    void reposition();

    TutorialAction currentAction() const { return m_action; }
    QLabel *progressLabel() const { return m_progress; }
    QLabel *statusPill() const { return m_pill; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *bodyLabel() const { return m_body; }
    QLabel *hintLabel() const { return m_hint; }
    QPushButton *actionButton() const { return m_actionButton; }
    QPushButton *previousButton() const { return m_previousButton; }
    QPushButton *nextButton() const { return m_nextButton; }
    QPushButton *closeButton() const { return m_closeButton; }

signals:
    void closeRequested();
    void previousRequested();
    void nextRequested();
    void actionRequested(TutorialAction action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_covered = nullptr;
    TutorialAction m_action = TutorialAction::None;
    QLabel *m_progress = nullptr;
    QLabel *m_pill = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_actionButton = nullptr;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_closeButton = nullptr;
};

} // namespace kr
