// Item delegate of the scene tree: the active node's row is drawn bold with an accent bar at
// the left edge of its name cell. The mark is read from the ActiveRole of the row's column 0.
// Check boxes are drawn as the theme's: an outline that shows on the dark rows, the accent
// when checked. Only the name column can be edited in place; the check-box columns have no
// text editor.
#pragma once

#include <QStyledItemDelegate>

namespace kr {

class ActiveMarkerDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `activeRole` is the item data role holding the bool mark.
    explicit ActiveMarkerDelegate(int activeRole, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    void paintCheckCell(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const;

    int m_activeRole;
};

} // namespace kr
