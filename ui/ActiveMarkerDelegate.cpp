#include "ui/ActiveMarkerDelegate.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace kr {

ActiveMarkerDelegate::ActiveMarkerDelegate(int activeRole, QObject *parent)
    : QStyledItemDelegate(parent), m_activeRole(activeRole)
{
}

void ActiveMarkerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    if (index.data(Qt::CheckStateRole).isValid()) {
        paintCheckCell(painter, option, index);
        return;
    }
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

void ActiveMarkerDelegate::paintCheckCell(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    // The cell's background and selection as the style draws them; the box where the style
    // puts its indicator (so clicks still land on it), drawn as the theme's check boxes are:
    // a strong outline on the sunken ground, filled with the accent and ticked when checked.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QWidget *widget = cell.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &cell, widget);
    const Qt::CheckState state = cell.checkState;
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    const ThemeTokens &t = theme();
    const int side = qMin(14, qMin(area.width(), area.height()));
    QRectF box(0, 0, side - 1, side - 1);
    box.moveCenter(QRectF(area).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const bool checked = state != Qt::Unchecked;
    painter->setPen(QPen(checked ? t.accent : t.textDim, 1.0));
    painter->setBrush(checked ? t.accent : t.sunken);
    painter->drawRoundedRect(box, t.radiusSmall, t.radiusSmall);
    if (checked) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->setPen(QPen(t.accentText, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    }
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
