/*
 * Gives three toolkit widgets extra behaviour: a label that signals double clicks, a grid
 * addressed by (col, row) with fixed first row and column, and a status bar that keeps a panel at
 * its left. The grid maps its own coordinates onto the table, which holds only the inner cells:
 * cell (c, r) lives at item (r - 1, c - 1), and index 0 goes to the headers or the corner text.
 * Colour changes go through one style sheet, while the corner is painted in an event filter from
 * the same colours. The status bar replaces the base painting entirely, so frame, panel and
 * message positions are worked out there.
 */
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOption>
#include <QStyleOptionHeader>

void TDblClickLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

// The base table is one row and one column smaller than the counts given: 5 columns by 3 rows
// makes a table of 4 by 2. The items created here must stay in place, since cells() and setCells()
// use them without a null check.
TStringGrid::TStringGrid(int colCount, int rowCount, QWidget *parent)
    : QTableWidget(rowCount - 1, colCount - 1, parent), m_cols(colCount), m_rows(rowCount)
{
    // Every cell an item of its own, made without a change signal per item (nothing shows
    // them yet): the grid of a procedure has 6000.
    model()->blockSignals(true);
    for (int c = 1; c < m_cols; ++c)
        setHorizontalHeaderItem(c - 1, new QTableWidgetItem());
    for (int r = 1; r < m_rows; ++r)
        setVerticalHeaderItem(r - 1, new QTableWidgetItem());
    for (int r = 1; r < m_rows; ++r)
        for (int c = 1; c < m_cols; ++c)
            setItem(r - 1, c - 1, new QTableWidgetItem());
    model()->blockSignals(false);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The table has no accessor for its corner button, so it is looked up as a child; when none is
    // found the pointer stays null and the corner text is kept but not drawn.
    if ((m_cornerButton = findChild<QAbstractButton *>()))
        m_cornerButton->installEventFilter(this);
    setDefaultColWidth(47);
    setDefaultRowHeight(15);
    setEditing(true);
    applyStyle();
}

QString TStringGrid::cells(int col, int row) const
{
    // A position outside the grid reads as an empty string, the same as an empty cell.
    if (col < 0 || col >= m_cols || row < 0 || row >= m_rows)
        return QString();
    if (row == 0 && col == 0)
        return m_corner;
    if (row == 0)
        return horizontalHeaderItem(col - 1)->text();
    if (col == 0)
        return verticalHeaderItem(row - 1)->text();
    return item(row - 1, col - 1)->text();
}

void TStringGrid::setCells(int col, int row, const QString &text)
{
    if (col < 0 || col >= m_cols || row < 0 || row >= m_rows)
        return;
    if (row == 0 && col == 0) {
        m_corner = text;
        // The corner text belongs to no item, so nothing else would ask for a repaint.
        if (m_cornerButton)
            m_cornerButton->update();
    } else if (row == 0) {
        horizontalHeaderItem(col - 1)->setText(text);
    } else if (col == 0) {
        verticalHeaderItem(row - 1)->setText(text);
    } else {
        // Setting an item's text raises the table's change signals just as typing does, so a slot
        // that writes back here can be re-entered.
        item(row - 1, col - 1)->setText(text);
    }
}

void TStringGrid::setColWidth(int col, int width)
{
    if (col < 0 || col >= m_cols)
        return;
    if (col == 0) {
        verticalHeader()->setFixedWidth(width);
        return;
    }
    // A positive width also brings a hidden column back.
    setColumnHidden(col - 1, width <= 0);
    if (width > 0)
        setColumnWidth(col - 1, width);
}

int TStringGrid::colWidth(int col) const
{
    if (col == 0)
        return verticalHeader()->width();
    if (col < 0 || col >= m_cols || isColumnHidden(col - 1))
        return 0;
    return columnWidth(col - 1);
}

void TStringGrid::setDefaultColWidth(int width)
{
    horizontalHeader()->setDefaultSectionSize(width);
    // Starts at 0 to include the fixed column, and shows hidden columns again when the width is
    // positive.
    for (int c = 0; c < m_cols; ++c)
        setColWidth(c, width);
}

void TStringGrid::setDefaultRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height + 1);
}

void TStringGrid::setGridColors(const QColor &cell, const QColor &fixed, const QColor &font)
{
    m_cell = cell;
    m_fixed = fixed;
    m_font = font;
    applyStyle();
}

void TStringGrid::setEditing(bool on)
{
    m_editing = on;
    if (!on && state() == QAbstractItemView::EditingState) {
        // Keep what the operator typed so far, then close the editor.
        if (QWidget *editor = indexWidget(currentIndex())) {
            // Committing must come before closing, because closing discards the editor and its
            // text.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    setEditTriggers(on ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                          | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked)
                       : QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(on ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
}

void TStringGrid::applyStyle()
{
    // %3 stands in two rules and both get the font colour. name() yields the #rrggbb form, so the
    // default cell colour 255, 251, 240 becomes #fffbf0.
    const QString css =
        QStringLiteral("QTableView { background-color: %1; color: %3; gridline-color: #808080; "
                       "selection-background-color: #000080; selection-color: white; }"
                       "QHeaderView::section { background-color: %2; color: %3; border: 0px; "
                       "border-right: 1px solid #606060; border-bottom: 1px solid #606060; padding-left: 2px; }"
                       "QTableCornerButton::section { background-color: %2; border: 0px; }")
            .arg(m_cell.name(), m_fixed.name(), m_font.name());
    setStyleSheet(css);
}

bool TStringGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_cornerButton && event->type() == QEvent::Paint) {
        QPainter p(m_cornerButton);
        p.fillRect(m_cornerButton->rect(), m_fixed);
        // The same grey and the same 2 pixel text inset as the header sections in the style sheet,
        // so the corner lines up with them.
        p.setPen(QColor(0x60, 0x60, 0x60));
        const QRect r = m_cornerButton->rect();
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.setPen(m_font);
        p.setFont(horizontalHeader()->font());
        p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_corner);
        // Returning true keeps the button from painting itself over this.
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    // The toolkit repaints only the part left of the permanent widgets for a message.
    connect(this, &QStatusBar::messageChanged, this, [this] { update(); });
}

void TStatusBar::addLeftPanel(QWidget *panel)
{
    m_panel = panel;
    addPermanentWidget(panel, 0);
    // The rest of the bar: it takes all the room, so that the panel stays at the left.
    auto *rest = new QWidget(this);
    // The name is built from the bar's name at this moment, so the bar must be named before the
    // call.
    rest->setObjectName(objectName() + QStringLiteral("Rest"));
    addPermanentWidget(rest, 1);
}

// As the toolkit's bar paints itself, but with the message right of the panel.
void TStatusBar::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &opt, &p, this);
    int messageLeft = 6;
    if (m_panel && m_panel->isVisible()) {
        const QRect frame = m_panel->geometry().adjusted(-2, -1, 2, 1);
        if (event->rect().intersects(frame)) {
            QStyleOption item(0);
            item.rect = frame;
            item.palette = palette();
            item.state = QStyle::State_None;
            style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &p, m_panel);
        }
        // right() is the last pixel inside the frame, hence the + 1. A panel at x = 2, 100 wide,
        // has its frame from 0 to 103, and the message starts at 110.
        messageLeft = frame.right() + 1 + 6;
    }
    const QString message = currentMessage();
    if (!message.isEmpty()) {
        p.setPen(palette().windowText().color());
        // Leaves 12 pixels free at the right end: starting at 110 in a bar 400 wide, the message
        // gets 278. qMax keeps the width from going negative in a narrow bar.
        p.drawText(QRect(messageLeft, 0, qMax(0, width() - 12 - messageLeft), height()),
                   Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, message);
    }
}
