#pragma once
// What every alert grid shares: the base settings, measuring, the common cell frame, and the
// hand-over of a clicked row's symbol. The row grids describe their columns in one table
// (TGridColumn) and say only how their cells are coloured.
//
// Colours are 32-bit values with red in the low byte, then green, then blue, as the
// configuration writes them.

#include "Olvarra/gridbase/CellText.h"
#include "Olvarra/dialogs/ExternalLinkingUnit.h"
#include "Olvarra/lists/RowLists.h"
#include "Platform/TDrawGrid.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QRegion>
#include <QString>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

class QPainter;

using TColor = quint32; // red in the low byte, then green, then blue

constexpr TColor RGBColor(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}
inline QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
inline TColor FromQColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

constexpr TColor clBlack = RGBColor(0, 0, 0);
constexpr TColor clWhite = RGBColor(255, 255, 255);
constexpr TColor clYellow = RGBColor(255, 255, 0);

// Channel by channel: f <= 0 gives a, f >= 1 gives b, else (1 - f) a + f b rounded to the
// nearest whole number, exact halves to the even one.
TColor BlendColor(TColor a, TColor b, double f);

// One cell being painted, as the common frame left it: the canvas with the cell's font and
// text colour, and the text rectangle. Handed from BeginCell to whatever draws the cell's
// content, so no painting state outlives the cell.
class TCellPainter {
public:
    TCellPainter(QPainter& canvas, const TCellText& text) : Canvas(&canvas), Text(text) {}

    const TCellText& CellText() const { return Text; }
    const QRect& TextRect() const { return Text.TextRect(); }
    QPainter& Painter() const { return *Canvas; }

    // Transparent text, vertically centred, clipped to the text rectangle.
    void DrawLeft(const QString& s) const;
    void DrawRight(const QString& s) const;
    void DrawCentered(const QString& s) const;
    // A content, shortened first when it is a fitted text.
    void Draw(const TCellContent& content) const;

private:
    void DrawAt(int x, const QString& s) const;

    QPainter* Canvas;
    TCellText Text;
};

// The shared part of every alert grid kind.
class TAlertGridBase : public TDrawGrid {
public:
    // Base settings: black background, 2 rows, 1 fixed row, no fixed column, thumb tracking
    // and (when colSizing) column resizing, horizontal scroll bar hidden. When an owner is
    // given it becomes the parent first, so the grid has its font before it measures.
    TAlertGridBase(QWidget* owner, int colCount, bool colSizing = true);

    TColor GetTextColor() const { return TextColor; }
    void SetTextColor(TColor color); // takes effect at the next repaint

    // Measuring with the grid's current font.
    int MeasureRowHeight() const;                 // "Xy()" + 4
    int MeasureColumn(const QString& sample) const; // sample + 16, or + 12 without Ctl3D
    void MeasureDefaultRowHeight() { SetDefaultRowHeight(MeasureRowHeight()); }

    // The stale mark: a band across the header row reading text, and the data rows at
    // reduced contrast. Empty: no mark. Painted over the cells, so nothing else changes.
    void SetStaleMark(const QString& text);
    const QString& GetStaleMark() const { return StaleMark; }
    static constexpr TColor StaleBandColor = RGBColor(148, 0, 211); // a violet no grid uses
    static constexpr int StaleDimAlpha = 110;                        // of 255, black over rows

    // Taking the rows out, with exactly the texts the cells show (numbers fitted into their
    // columns' current widths; texts whole).
    virtual qsizetype EntryCount() const = 0;
    virtual QString HeaderCaption(int col) const { return QString(); }
    virtual int ExportColumnCount() const { return ColCount(); }
    // The rows the user sees now: the entries in the visible rows (a partly visible last row
    // included).
    virtual void ShownRange(qsizetype& first, qsizetype& count) const;
    TRowTable ExportRows(qsizetype first, qsizetype count) const;
    TRowTable ExportShown() const;
    TRowTable ExportAll() const { return ExportRows(0, EntryCount()); }

    // What one data slot (see TDrawGrid::SlotCount) showed when it was last painted into the
    // window, as a kind describes a row (TLook); not Known after a paint that covered only
    // part of it.
    template <class TLook> struct TShownSlot {
        bool Known = false;
        TLook Look{};
    };

protected:
    // Painting what changed, for the kinds that can say what a row shows. shown holds what
    // each slot showed; shows(look, row) tells whether grid row row would be painted exactly
    // as look (rows past the last included), lookOf(row) what it shows now. PaintChangedSlots
    // moves the pixels of rows that moved (a list that gained rows at the top) and invalidates
    // every slot that shows something else now; RememberPaintedSlots is for PaintedOnScreen.
    template <class TLook, class TShows>
    void PaintChangedSlots(std::vector<TShownSlot<TLook>>& shown, const TShows& shows);
    template <class TLook, class TLookOf>
    void RememberPaintedSlots(std::vector<TShownSlot<TLook>>& shown, const QRegion& region, const TLookOf& lookOf);
    // Whether a paint of region covered every pixel of rect.
    static bool Covers(const QRegion& region, const QRect& rect);

    // The content of data column col for element index of the entries, fitted into cell.
    virtual TCellContent DataCellContent(int col, qsizetype index, const TCellText& cell) const { return {}; }
    // The text rectangle a data cell of this column has.
    TCellText DataCellText(int col) const;

    void paintEvent(QPaintEvent* event) override;

    // The common frame of a cell: fill with the background, raised edge and
    // 1-pixel inset for header-like cells with Ctl3D, then a 3-pixel margin on both sides when
    // the text rectangle is wider than 14 pixels. The painter that is returned draws into
    // that text rectangle in the given text colour.
    TCellPainter BeginCell(QPainter& canvas, const QRect& cellRect, bool headerLike, TColor background,
                           TColor text);
    TCellPainter BeginCell(QPainter& canvas, const QRect& cellRect, bool headerLike, const QColor& background,
                           TColor text);
    // A header cell in the usual colours with the caption fitted and centred.
    void DrawHeaderCell(QPainter& canvas, const QRect& cellRect, const QString& caption);

    // The grid's font with a normal style, as cells are painted.
    const QFont& CellFont() const { return PaintFont; }

    void changeEvent(QEvent* event) override;
    // Every cell is painted in the one cell font, so the painter takes it once per paint.
    void BeginPaint(QPainter& canvas) override;

    TColor TextColor = clWhite;

private:
    void RefreshCellFont();
    void FillCell(QPainter& canvas, const QRect& cellRect, bool headerLike, const QColor& background);

    // The row a paint filled whole at its first cell, and where the cells end.
    struct TRowFill {
        int Top = std::numeric_limits<int>::min();
        int Height = 0;
        int Left = 0;
        int Right = 0;
        QRgb Colour = 0;
    };
    TRowFill RowFill;
    int CellsRight = 0;
    bool InPaint = false; // between BeginPaint and the end of the grid's paint

    QString StaleMark;
    QFont PaintFont;
    std::optional<QFontMetrics> PaintMetrics;
    mutable TTextCache TextCache; // for PaintFont
};

// The colours of one data cell.
struct TCellColours {
    TColor Background;
    TColor Text;
    bool operator==(const TCellColours&) const = default;
};

template <class TLook, class TShows>
void TAlertGridBase::PaintChangedSlots(std::vector<TShownSlot<TLook>>& shown, const TShows& shows)
{
    const int n = SlotCount();
    shown.resize(size_t(n));
    const int top = TopRow();
    // Whether slot now shows what slot from showed.
    const auto same = [&](int slot, int from) {
        return from >= 0 && from < n && shown[size_t(from)].Known && shows(shown[size_t(from)].Look, top + slot);
    };
    const auto matches = [&](int shift) {
        int m = 0;
        for (int slot = std::max(0, shift); slot < n && slot - shift < n; ++slot)
            m += same(slot, slot - shift);
        return m;
    };
    // The shift that leaves the most slots as they are: rows that gained rows above them
    // moved down. A candidate must keep one of the first two rows that moved (the first may
    // change its colours as it moves, as the newest row does); every slot is compared after
    // the move in any case, so a wrong guess costs paint, never a wrong picture.
    const int still = matches(0);
    int best = 0, bestMatches = still;
    if (still < n) {
        for (int shift = 1; shift < n; ++shift) {
            if (same(shift, 0) || same(shift + 1, 1)) {
                const int m = matches(shift);
                if (m > bestMatches)
                    best = shift, bestMatches = m;
            }
            if (same(0, shift) || same(1, shift + 1)) {
                const int m = matches(-shift);
                if (m > bestMatches)
                    best = -shift, bestMatches = m;
            }
        }
    }
    // Moving the pixels costs about a row's painting; worth it from two rows saved.
    if (best != 0 && bestMatches - still >= 2) {
        ScrollDataRows(best);
        if (best > 0) {
            std::move_backward(shown.begin(), shown.end() - best, shown.end());
            std::fill(shown.begin(), shown.begin() + best, TShownSlot<TLook>());
        } else {
            std::move(shown.begin() - best, shown.end(), shown.begin());
            std::fill(shown.end() + best, shown.end(), TShownSlot<TLook>());
        }
    }
    for (int slot = 0; slot < n; ++slot)
        if (!same(slot, slot))
            InvalidateSlot(slot);
}

template <class TLook, class TLookOf>
void TAlertGridBase::RememberPaintedSlots(std::vector<TShownSlot<TLook>>& shown, const QRegion& region,
                                          const TLookOf& lookOf)
{
    const int n = SlotCount();
    shown.resize(size_t(n));
    for (int slot = 0; slot < n; ++slot) {
        const QRect rect = SlotRect(slot);
        if (Covers(region, rect))
            shown[size_t(slot)] = {true, lookOf(TopRow() + slot)};
        else if (region.intersects(rect))
            shown[size_t(slot)].Known = false;
    }
}

// One column of a row grid: its caption, the sample text its width is measured from, what its
// cell shows of an entry and, where the column marks its cells, their colours.
template <class TEntry>
struct TGridColumn {
    const char* Caption; // nullptr: the grid names the column itself (a title from the settings)
    const char* Sample;  // nullptr: the column keeps the width it has, or the user dragged it to
    TCellContent (*Content)(const TEntry& entry, const TCellText& cell);
    // nullptr: the row's colours; otherwise the cell's colours, given the row's.
    TCellColours (*Colours)(const TEntry& entry, const TCellColours& row) = nullptr;
};

// Column contents of the usual kinds, for the column tables.
template <class TEntry, QByteArray TEntry::*Field, bool Right = false, bool Fitted = true>
TCellContent TextCell(const TEntry& entry, const TCellText&)
{
    return TextContent(entry.*Field, Right, Fitted);
}
template <class TEntry, double TEntry::*Field, int Decimals>
TCellContent FixedCell(const TEntry& entry, const TCellText& cell)
{
    return FixedContent(entry.*Field, Decimals, cell);
}
template <class TEntry, qint32 TEntry::*Field>
TCellContent GroupedCountCell(const TEntry& entry, const TCellText& cell)
{
    return CountContent(entry.*Field, TCellText::csGrouped, cell);
}
// A count of 10 or more stands out in yellow.
template <class TEntry, qint32 TEntry::*Field>
TCellColours MarkedCountColours(const TEntry& entry, const TCellColours& row)
{
    return entry.*Field >= 10 ? TCellColours{clYellow, clBlack} : row;
}

// The row-based kinds: grid row r (r >= 1) shows element r - 1 of Entries, one column of the
// table per grid column.
template <class TEntry>
class TRowGrid : public TAlertGridBase {
public:
    using TEntries = TRowList<TEntry>;
    using TColumns = std::span<const TGridColumn<TEntry>>;

    // Whether a font chosen later measures the grid again, or changes only the text.
    enum TFontRule { frMeasureOnce, frMeasureOnFontChange };

    TRowGrid(QWidget* owner, int colCount, TColumns columns = {}, TFontRule fontRule = frMeasureOnce)
        : TAlertGridBase(owner, colCount), ColumnTable(columns), FontRule(fontRule)
    {
        if (owner && !ColumnTable.empty())
            MeasureColumns();
    }

    // Keeps the snapshot (O(1)); one empty data row when the list is empty. The paint that
    // follows paints only the rows that show something else than before.
    void SetEntries(TEntries entries)
    {
        Entries = std::move(entries);
        SetRowCount(int(std::max<qsizetype>(1, Entries.size())) + 1);
        InvalidateData();
    }
    const TEntries& GetEntries() const { return Entries; }
    qsizetype EntryCount() const override { return Entries.size(); }
    // For a list that changes its rows in place where no other version holds them: the grid
    // lets go of its version just before a change and is given the next one (SetEntries)
    // right after it. Nothing may read the grid in between.
    void LendEntries() { Entries = TEntries(); }

    // Row height and the widths of the shown columns that have samples, from the current font,
    // then a repaint.
    void MeasureColumns()
    {
        MeasureDefaultRowHeight();
        const int count = std::min(ColCount(), int(ColumnTable.size()));
        for (int col = 0; col < count; ++col)
            if (ColumnTable[size_t(col)].Sample)
                SetColWidths(col, MeasureColumn(QString::fromLatin1(ColumnTable[size_t(col)].Sample)));
        InvalidateGrid();
    }

    QString HeaderCaption(int col) const override
    {
        const TGridColumn<TEntry>* column = ColumnAt(col);
        return column && column->Caption ? QString::fromLatin1(column->Caption) : QString();
    }

protected:
    bool ShowsEntry(int row) const { return row >= 1 && row - 1 < Entries.size(); }
    const TEntry& EntryAt(int row) const { return Entries[row - 1]; }
    const TGridColumn<TEntry>* ColumnAt(int col) const
    {
        return col >= 0 && size_t(col) < ColumnTable.size() ? &ColumnTable[size_t(col)] : nullptr;
    }

    // The colours of a data row (one that shows an entry, or the empty row of an empty list):
    // the grid's background and text colour unless the kind marks the row. A column that
    // marks its cells has the last word (TGridColumn::Colours).
    virtual TCellColours RowColours(int row) const { return {FromQColor(Color()), TextColor}; }

    TCellContent DataCellContent(int col, qsizetype index, const TCellText& cell) const override
    {
        const TGridColumn<TEntry>* column = ColumnAt(col);
        return column && column->Content ? column->Content(Entries[index], cell) : NumberContent(QString());
    }

    void DrawCell(QPainter& canvas, int col, int row, const QRect& rect, bool fixed) override
    {
        if (fixed) {
            DrawHeaderCell(canvas, rect, HeaderCaption(col));
            return;
        }
        TCellColours colours = RowColours(row);
        const bool hasEntry = ShowsEntry(row);
        const TGridColumn<TEntry>* column = ColumnAt(col);
        if (hasEntry && column && column->Colours)
            colours = column->Colours(EntryAt(row), colours);
        const TCellPainter cell = BeginCell(canvas, rect, false, colours.Background, colours.Text);
        if (hasEntry)
            cell.Draw(DataCellContent(col, row - 1, cell.CellText()));
    }

    void FontChanged() override
    {
        if (FontRule == frMeasureOnFontChange)
            MeasureColumns();
    }

    // What a data row shows: past the last row the background, the empty row of an empty list,
    // or an entry; in the row's colours.
    struct TRowLook {
        enum TKind { rkPastEnd, rkEmpty, rkEntry } Kind = rkPastEnd;
        TEntry Entry{};
        TCellColours Colours{};
    };
    TRowLook LookOf(int row) const
    {
        if (row >= RowCount())
            return {};
        if (!ShowsEntry(row))
            return {TRowLook::rkEmpty, TEntry{}, RowColours(row)};
        return {TRowLook::rkEntry, EntryAt(row), RowColours(row)};
    }
    bool Shows(const TRowLook& look, int row) const
    {
        if (row >= RowCount())
            return look.Kind == TRowLook::rkPastEnd;
        if (!ShowsEntry(row))
            return look.Kind == TRowLook::rkEmpty && look.Colours == RowColours(row);
        return look.Kind == TRowLook::rkEntry && SameRow(look.Entry, EntryAt(row)) && look.Colours == RowColours(row);
    }
    void PaintChanges() override
    {
        PaintChangedSlots(ShownRows, [this](const TRowLook& look, int row) { return Shows(look, row); });
    }
    void PaintedOnScreen(const QRegion& region) override
    {
        RememberPaintedSlots(ShownRows, region, [this](int row) { return LookOf(row); });
    }

    // A left click on a row that shows an entry hands its symbol over, in any column.
    void MouseUp(Qt::MouseButton button, const QPoint& pos) override
    {
        TAlertGridBase::MouseUp(button, pos);
        if (button != Qt::LeftButton)
            return;
        int col, row;
        if (MouseToCell(pos, col, row) && ShowsEntry(row))
            SendSymbol(EntryAt(row).Symbol);
    }

    TEntries Entries;

private:
    TColumns ColumnTable;
    TFontRule FontRule;
    std::vector<TShownSlot<TRowLook>> ShownRows;
};
