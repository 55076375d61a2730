#pragma once
// Small widgets the main window needs beyond the toolkit's own.
#include <QColor>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QTableWidget>

// A label that reports double clicks.
class TDblClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

// A string grid of ColCount x RowCount cells addressed (col, row), whose row 0 and
// column 0 are fixed cells: always in view when scrolling, grey, never editable.
// Row 0 is shown by the horizontal header, column 0 by the vertical header and cell
// (0, 0) by the corner; the cell texts are the grid's only data.
class TStringGrid : public QTableWidget
{
    Q_OBJECT
public:
    TStringGrid(int colCount, int rowCount, QWidget *parent = nullptr);

    int ColCount() const { return m_cols; }
    int RowCount() const { return m_rows; }
    QString cells(int col, int row) const;
    void setCells(int col, int row, const QString &text);

    // Width 0 hides the column; its cells stay.
    void setColWidth(int col, int width);
    int colWidth(int col) const;
    void setDefaultColWidth(int width);
    void setDefaultRowHeight(int height);

    // Colours of the cells, the fixed cells and the text.
    void setGridColors(const QColor &cell, const QColor &fixed, const QColor &font);
    QColor cellColor() const { return m_cell; }
    QColor fixedColor() const { return m_fixed; }
    QColor fontColor() const { return m_font; }

    // Editing on: cells can be typed into, range selection. Off: whole-row selection,
    // no editing.
    void setEditing(bool on);
    bool isEditing() const { return m_editing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyStyle();
    int m_cols;
    int m_rows;
    QString m_corner;
    QColor m_cell{255, 251, 240};
    QColor m_fixed{160, 160, 164};
    QColor m_font{0, 0, 128};
    bool m_editing = true;
    QWidget *m_cornerButton = nullptr;
};

// A status bar whose panel stands at its left end and stays in view while the bar shows
// a message: the panel is a permanent widget, the message is drawn to its right.
class TStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);
    // Adds `panel` at the left end (once).
    void addLeftPanel(QWidget *panel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_panel = nullptr;
};
