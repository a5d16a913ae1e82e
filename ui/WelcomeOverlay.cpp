/*
 * Builds a centred card on a translucent sheet laid over the parent. The four buttons are wired
 * straight to signals, so a click does not itself hide the overlay; that happens when
 * updateForScene() is next called with a mesh in the scene or the welcome unwanted. The geometry
 * comes from coverParent(), which runs at construction, before each showing and, through the event
 * filter, on the parent's resizes.
 */
#include "ui/WelcomeOverlay.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kr {

namespace {

QLabel *namedLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// A null variant leaves the property unset, so style rules that select on a variant do not match
// the button.
QPushButton *button(const QString &text, const char *variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    if (variant)
        b->setProperty("variant", QString::fromLatin1(variant));
    return b;
}

} // namespace

WelcomeOverlay::WelcomeOverlay(QWidget *parent) : QWidget(parent), m_covered(parent)
{
    setObjectName(QStringLiteral("welcomeOverlay"));
    // Qt must not erase the area first, because paintEvent() lays a translucent colour over what
    // the parent has painted.
    setAttribute(Qt::WA_NoSystemBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // The stretches here and in the row share the spare space equally between opposite sides,
    // which keeps the card centred.
    layout->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("welcomeCard"));
    m_card->setMinimumWidth(480);
    m_card->setMaximumWidth(600);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(26, 22, 26, 22);
    cardLayout->setSpacing(10);
    cardLayout->addWidget(
        namedLabel(QStringLiteral("从一个可编辑的基础形体开始"), "emptyStateTitle", m_card));
    QLabel *body = namedLabel(QStringLiteral("Korvantis 是本地运行的建模器：所有几何、材质与贴图都保存在"
                                             "你自己的文件里，不上传、不联网。"),
                              "emptyStateBody", m_card);
    body->setWordWrap(true);
    cardLayout->addWidget(body);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *cube = button(QStringLiteral("新建立方体"), "primary", m_card);
    QPushButton *open = button(QStringLiteral("打开场景…"), nullptr, m_card);
    QPushButton *import = button(QStringLiteral("导入 OBJ…"), "ghost", m_card);
    QPushButton *tutorial = button(QStringLiteral("新手教程"), "ghost", m_card);
    tutorial->setToolTip(QStringLiteral("分步讲解从建模到导出的完整流程（F1）"));
    for (QPushButton *b : {cube, open, import, tutorial})
        buttons->addWidget(b);
    buttons->addStretch(1);
    cardLayout->addLayout(buttons);

    QLabel *hint = namedLabel(QStringLiteral("提示：中键旋转视角，滚轮缩放，F 聚焦所选对象；右侧修改器面板可叠加"
                                             "细分/镜像/阵列/布尔。"),
                              "emptyStateHint", m_card);
    hint->setWordWrap(true);
    cardLayout->addWidget(hint);

    row->addWidget(m_card);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(cube, &QPushButton::clicked, this, &WelcomeOverlay::createCubeRequested);
    connect(open, &QPushButton::clicked, this, &WelcomeOverlay::openSceneRequested);
    connect(import, &QPushButton::clicked, this, &WelcomeOverlay::importObjRequested);
    connect(tutorial, &QPushButton::clicked, this, &WelcomeOverlay::tutorialRequested);

    hide();
    coverParent();
    if (m_covered)
        m_covered->installEventFilter(this);
}

void WelcomeOverlay::coverParent()
{
    if (m_covered)
        setGeometry(m_covered->rect());
}

void WelcomeOverlay::updateForScene(int meshCount, bool showWelcome)
{
    if (meshCount == 0 && showWelcome) {
        // Sized before it is shown, so that the first paint already fills the parent; raise() then
        // puts it above sibling widgets, including those created later.
        coverParent();
        show();
        raise();
    } else {
        hide();
    }
}

void WelcomeOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha 120 of 255 covers about 47 percent, so the parent's picture stays visible underneath.
    painter.fillRect(rect(), QColor(10, 12, 15, 120));
}

bool WelcomeOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes are followed even while the overlay is hidden. The base class result is returned so
    // that the parent still handles its own event.
    if (watched == m_covered && event->type() == QEvent::Resize)
        coverParent();
    return QWidget::eventFilter(watched, event);
}

// QWidget's own handlers ignore these events, which would pass them on to the parent. Accepting
// them ends that, also for clicks on the card's empty areas, which travel up to the overlay first.
void WelcomeOverlay::mousePressEvent(QMouseEvent *event) { event->accept(); }
void WelcomeOverlay::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void WelcomeOverlay::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void WelcomeOverlay::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void WelcomeOverlay::wheelEvent(QWheelEvent *event) { event->accept(); }

} // namespace kr
