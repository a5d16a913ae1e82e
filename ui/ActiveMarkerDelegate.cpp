#include "ui/ActiveMarkerDelegate.h"

#include <QColor>
#include <QPainter>

namespace kr {

ActiveMarkerDelegate::ActiveMarkerDelegate(int activeRole, QObject *parent)
    : QStyledItemDelegate(parent), m_activeRole(activeRole)
{
}

void ActiveMarkerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const bool active = index.siblingAtColumn(0).data(m_activeRole).toBool();
    if (!active) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem bold(option);
    bold.font.setWeight(QFont::Bold);
    QStyledItemDelegate::paint(painter, bold, index);
    if (index.column() != 0)
        return;
    // The accent bar: two pixels wide at the left edge, inset 4 pixels top and bottom.
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#E08A45")));
    const QRect r = option.rect;
    painter->drawRect(QRect(r.left(), r.top() + 4, 2, qMax(0, r.height() - 8)));
    painter->restore();
}

QWidget *ActiveMarkerDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    if (index.column() != 0)
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

} // namespace kr
