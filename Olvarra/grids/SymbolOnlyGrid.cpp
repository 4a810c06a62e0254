/*
 * Lays symbols on a wall of equal cells under one header row. NewestPosition is a ring position
 * that each SetEntries call moves one cell forward. CellToEntry maps a cell to a list index by
 * counting back from that position. A per-cell record of what was last painted lets only changed
 * cells be repainted.
 */
#include "Olvarra/grids/SymbolOnlyGrid.h"

#include <QResizeEvent>

TSymbolOnlyGrid::TSymbolOnlyGrid(QWidget* owner) : TAlertGridBase(owner, 6, false)
{
    // The wall is sized to the window; there is never anything to scroll to.
    SetScrollBars(ssNone);
    if (owner) {
        MeasureDefaultRowHeight();
        SetDefaultColWidth(MeasureColumn(QStringLiteral("Symbol")));
        Relayout(true);
    }
}

void TSymbolOnlyGrid::Relayout(bool force)
{
    const int oldCols = ColCount();
    const int oldRows = RowCount();
    // At least one column and two rows (header plus one data row), so Capacity is never zero and
    // the modulo in SetEntries is defined. The inner max(1, ...) guards a zero measured size.
    SetColCount(std::max(1, width() / std::max(1, DefaultColWidth())));
    SetRowCount(std::max(2, height() / std::max(1, DefaultRowHeight())));
    if (force || ColCount() != oldCols || RowCount() != oldRows) {
        // Repacking puts the newest entry at the furthest position the shown entries reach. For
        // example, 10 entries with capacity 6 give 5, so positions 5..0 show entries 0..5.
        NewestPosition = int(std::min<qsizetype>(Entries.size(), Capacity())) - 1;
        InvalidateGrid();
    }
}

void TSymbolOnlyGrid::SetEntries(TQuickStrikeEntries entries)
{
    if (entries.isEmpty()) {
        Entries = TQuickStrikeEntries();
        Relayout(true);
        return;
    }
    if (!LaidOut) {
        Relayout(true);
        LaidOut = true;
    }
    Entries = std::move(entries);
    // One new entry per call is assumed: the newest moves one cell forward and wraps at Capacity,
    // over the oldest cell.
    NewestPosition = (NewestPosition + 1) % Capacity();
    InvalidateData();
}

TSymbolOnlyGrid::TCellLook TSymbolOnlyGrid::LookOf(int col, int row) const
{
    TCellLook look;
    look.Known = true;
    qsizetype index;
    if (CellToEntry(col, row, index)) {
        look.HasEntry = true;
        look.Newest = index == 0;
        look.Symbol = Entries[index].Symbol;
    }
    return look;
}

TSymbolOnlyGrid::TCellLook* TSymbolOnlyGrid::ShownCell(int col, int row)
{
    // Whenever the cell count changes, the record is rebuilt empty, so every cell counts as
    // unknown and is repainted.
    const size_t cells = size_t(ColCount()) * size_t(std::max(0, RowCount() - 1));
    if (ShownCells.size() != cells)
        ShownCells.assign(cells, TCellLook());
    if (col < 0 || col >= ColCount() || row < 1 || row >= RowCount())
        return nullptr;
    return &ShownCells[size_t(row - 1) * size_t(ColCount()) + size_t(col)];
}

void TSymbolOnlyGrid::PaintChanges()
{
    for (int row = 1; row < RowCount(); ++row)
        for (int col = 0; col < ColCount(); ++col) {
            const TCellLook* shown = ShownCell(col, row);
            const TCellLook now = LookOf(col, row);
            if (!shown->Known || shown->HasEntry != now.HasEntry || shown->Newest != now.Newest
                || shown->Symbol != now.Symbol)
                InvalidateCell(col, row);
        }
}

void TSymbolOnlyGrid::PaintedOnScreen(const QRegion& region)
{
    for (int row = 1; row < RowCount(); ++row)
        for (int col = 0; col < ColCount(); ++col) {
            const QRect rect = CellRect(col, row);
            TCellLook* shown = ShownCell(col, row);
            // Only a cell wholly inside the painted region is recorded. A partly painted one
            // becomes unknown, so the next PaintChanges repaints it.
            if (Covers(region, rect))
                *shown = LookOf(col, row);
            else if (region.intersects(rect))
                shown->Known = false;
        }
}

bool TSymbolOnlyGrid::CellToEntry(int col, int row, qsizetype& index) const
{
    index = -1;
    if (row <= 0 || row >= RowCount() || col < 0 || col >= ColCount())
        return false;
    // Cells fill column by column. With 5 data rows, column 1 row 2 is position 6.
    const int position = (row - 1) + col * (RowCount() - 1);
    qsizetype i = NewestPosition - position;
    // Positions behind the newest wrap to the end of the ring. An index past the list's end means
    // the cell is still empty.
    if (i < 0)
        i += Capacity();
    if (i < 0 || i >= Entries.size())
        return false;
    index = i;
    return true;
}

QString TSymbolOnlyGrid::HeaderCaption(int) const
{
    return QStringLiteral("Symbol");
}

void TSymbolOnlyGrid::ShownRange(qsizetype& first, qsizetype& count) const
{
    first = 0;
    count = std::min<qsizetype>(Entries.size(), std::max(0, Capacity()));
}

TCellContent TSymbolOnlyGrid::DataCellContent(int, qsizetype index, const TCellText&) const
{
    return TextContent(Entries[index].Symbol);
}

void TSymbolOnlyGrid::DrawCell(QPainter& canvas, int col, int row, const QRect& rect, bool fixed)
{
    if (fixed) {
        DrawHeaderCell(canvas, rect, HeaderCaption(col));
        return;
    }
    qsizetype index;
    const bool hasEntry = CellToEntry(col, row, index);
    const bool newest = hasEntry && index == 0;
    const TColor background = FromQColor(Color());
    // The newest entry is drawn inverted: TextColor behind black text.
    const TCellPainter cell = BeginCell(canvas, rect, false, newest ? TextColor : background, newest ? clBlack : TextColor);
    if (hasEntry)
        cell.Draw(DataCellContent(col, index, cell.CellText()));
}

void TSymbolOnlyGrid::MouseUp(Qt::MouseButton button, const QPoint& pos)
{
    TAlertGridBase::MouseUp(button, pos);
    if (button != Qt::LeftButton)
        return;
    int col, row;
    qsizetype index;
    if (MouseToCell(pos, col, row) && CellToEntry(col, row, index))
        SendSymbol(Entries[index].Symbol);
}

void TSymbolOnlyGrid::resizeEvent(QResizeEvent* event)
{
    TAlertGridBase::resizeEvent(event);
    Relayout(false);
}
