// Answers the next modal dialog the way a person would: a timer polls
// QApplication::activeModalWidget() while the code under test runs its real exec(), and hands
// the dialog to a callback that fills fields and presses buttons. Header-only; needs Widgets.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kr::test {

class ModalAnswer
{
public:
    // Starts polling now; `answer` runs once on the first modal widget that is not `ignore`.
    // The poll gives up after timeoutMs, so a test whose dialog never appears fails instead of
    // hanging.
    explicit ModalAnswer(std::function<void(QWidget *)> answer, int timeoutMs = 20000,
                         QWidget *ignore = nullptr)
        : m_state(std::make_shared<State>())
    {
        m_state->answer = std::move(answer);
        m_state->ignore = ignore;
        auto state = m_state;
        auto *timer = new QTimer;
        m_timer = timer;
        timer->setInterval(20);
        int *elapsed = new int(0);
        QObject::connect(timer, &QTimer::timeout, [state, timer, elapsed, timeoutMs] {
            *elapsed += 20;
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != state->ignore && modal->isVisible()) {
                timer->stop();
                state->seen = modal->windowTitle();
                state->answered = true;
                state->answer(modal);
            } else if (*elapsed > timeoutMs) {
                timer->stop();
            }
        });
        QObject::connect(timer, &QObject::destroyed, [elapsed] { delete elapsed; });
        timer->start();
    }
    // Stops polling at once, so an answer that outlives its test never meets a later dialog.
    ~ModalAnswer()
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;

    bool answered() const { return m_state->answered; }
    // Window title of the dialog that was answered.
    QString title() const { return m_state->seen; }

    // Presses the message-box button with the given text (or rejects when none matches).
    static void pressButton(QWidget *modal, const QString &text)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == text) {
                    b->click();
                    return;
                }
            }
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    }

private:
    struct State {
        std::function<void(QWidget *)> answer;
        QWidget *ignore = nullptr;
        QString seen;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
    QPointer<QTimer> m_timer;
};

} // namespace kr::test
