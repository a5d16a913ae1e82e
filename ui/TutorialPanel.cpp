/*
 * Builds the card's widgets once and refills them in place for each step. showStep() copies a step
 * into the labels, decides which buttons apply, then sizes, places and shows the card. Button
 * clicks leave as signals, and the receiver must call showStep() or closePanel() for the card to
 * change. Only the step's action is kept in a member, because a later click needs it.
 */
#include "ui/TutorialPanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kr {

namespace {

QLabel *namedLabel(const char *name, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(wrap);
    return label;
}

} // namespace

TutorialPanel::TutorialPanel(QWidget *parent) : QFrame(parent), m_covered(parent)
{
    setObjectName(QStringLiteral("tutorialCard"));
    setFrameShape(QFrame::NoFrame);
    setFixedWidth(376);
    setAttribute(Qt::WA_StyledBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    m_progress = namedLabel("tutorialProgress", this, false);
    m_pill = namedLabel("statusPill", this, false);
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setObjectName(QStringLiteral("tutorialCloseButton"));
    m_closeButton->setProperty("variant", QStringLiteral("ghost"));
    m_closeButton->setToolTip(QStringLiteral("关闭教程（F1 可重新打开）"));
    top->addWidget(m_progress);
    top->addWidget(m_pill);
    top->addStretch(1);
    top->addWidget(m_closeButton);
    layout->addLayout(top);

    m_title = namedLabel("tutorialTitle", this, true);
    m_body = namedLabel("tutorialBody", this, true);
    m_body->setTextFormat(Qt::PlainText);
    m_hint = namedLabel("tutorialHint", this, true);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addWidget(m_hint);

    m_actionButton = new QPushButton(this);
    m_actionButton->setObjectName(QStringLiteral("tutorialActionButton"));
    layout->addWidget(m_actionButton);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    m_previousButton = new QPushButton(QStringLiteral("上一步"), this);
    m_previousButton->setProperty("variant", QStringLiteral("ghost"));
    m_nextButton = new QPushButton(QStringLiteral("下一步"), this);
    m_nextButton->setObjectName(QStringLiteral("tutorialNextButton"));
    m_nextButton->setProperty("variant", QStringLiteral("primary"));
    bottom->addWidget(m_previousButton);
    bottom->addStretch(1);
    bottom->addWidget(m_nextButton);
    layout->addLayout(bottom);

    connect(m_closeButton, &QPushButton::clicked, this, &TutorialPanel::closeRequested);
    connect(m_previousButton, &QPushButton::clicked, this, &TutorialPanel::previousRequested);
    connect(m_nextButton, &QPushButton::clicked, this, &TutorialPanel::nextRequested);
    // Reads m_action at the moment of the click, so this one connection serves whichever step was
    // shown last. With None nothing is emitted.
    connect(m_actionButton, &QPushButton::clicked, this, [this] {
        if (m_action != TutorialAction::None)
            emit actionRequested(m_action);
    });

    if (m_covered)
        m_covered->installEventFilter(this);
    hide();
}

void TutorialPanel::showStep(const TutorialStep &step, int index, int count)
{
    m_action = step.action;
    m_progress->setText(QStringLiteral("第 %1 / %2 步").arg(index + 1).arg(count));

    const bool canAct = step.action != TutorialAction::None;
    m_pill->setText(canAct ? QStringLiteral("可代做") : QStringLiteral("仅说明"));
    // A style sheet rule that selects on a dynamic property is matched when the widget is
    // polished, so setting kind alone would keep the previous step's look. Unpolishing and
    // polishing again applies the new value.
    m_pill->setProperty("kind", canAct ? QStringLiteral("ok") : QString());
    m_pill->style()->unpolish(m_pill);
    m_pill->style()->polish(m_pill);

    m_title->setText(step.title);
    m_body->setText(step.body);
    m_hint->setText(step.hint);
    m_hint->setVisible(!step.hint.isEmpty());

    m_actionButton->setText(step.actionLabel);
    // A label without an action, or an action without a label, gives no button.
    m_actionButton->setVisible(!step.actionLabel.isEmpty() && canAct);
    m_previousButton->setEnabled(index > 0);
    m_nextButton->setText(index + 1 < count ? QStringLiteral("下一步") : QStringLiteral("完成"));

    // The order matters: reposition() reads width() and height(), which must already be those of
    // the new content.
    adjustSize();
    reposition();
    show();
    raise();
}

void TutorialPanel::closePanel()
{
    hide();
}

void TutorialPanel::reposition()
{
    if (!m_covered)
        return;
    // With a parent 1000 pixels wide, x is 1000 - 376 - 18 = 606. With one 380 wide it would be
    // -14, so qMax holds it at 18 and the card runs past the right edge instead.
    move(qMax(kMargin, m_covered->width() - width() - kMargin),
         qMax(kMargin, m_covered->height() - height() - kMargin));
}

bool TutorialPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes are skipped while the card is hidden, since showStep() places it again before
    // showing it.
    if (watched == m_covered && event->type() == QEvent::Resize && !isHidden())
        reposition();
    return QFrame::eventFilter(watched, event);
}

} // namespace kr
