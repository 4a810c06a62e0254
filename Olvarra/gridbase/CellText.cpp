/*
 * Turns numbers and server texts into strings that fit a cell's text rectangle, and measures and
 * lays out cell texts without reshaping them at every paint. TCellText formats with FixedText and
 * checks each candidate through Width, which goes to a TTextCache when one is given. TTextCache
 * answers widths and glyphs from several sources, in order. First comes a TPlainGlyphs table
 * shared per font, which sums per-character advances for texts whose characters and pairs it has
 * checked against the shaper. Next are short shaped runs that the table keeps, and only then
 * QFontMetrics or QStaticText. A cache must be Reset before use, and StartPaint must be called at
 * each paint: that ages out texts and refills the table's ink budget.
 */
#include "Olvarra/gridbase/CellText.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Number text

namespace {
// A function-local static, so the locale is read on first use rather than at static
// initialisation; SetThousandsSeparator writes through the same reference.
QString& SeparatorSetting()
{
    static QString separator = QLocale::system().groupSeparator();
    return separator;
}

const QString Ellipsis = QStringLiteral("...");
} // namespace

QString ThousandsSeparator()
{
    return SeparatorSetting();
}

void SetThousandsSeparator(const QString& separator)
{
    SeparatorSetting() = separator;
}

QString TCellText::FixedText(double x, int decimals, bool grouped)
{
    // A zero has no sign, also one that came negative ("-0" from the server, a zero change
    // over a negative close): "-0.00" would read as a loss. A negative that only rounds to
    // zero keeps its sign, as it keeps its colour.
    if (x == 0)
        x = 0;
    // to_chars ignores the C locale, so the decimal point is always ".".
    char buffer[400];
    // DBL_MAX has 309 integer digits, so the 400-byte buffer leaves room for a sign and roughly 90
    // decimals. Past that, to_chars reports an error and the ellipsis is returned. A negative
    // decimals is clamped to 0.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed,
                                         std::max(decimals, 0));
    if (ec != std::errc())
        return Ellipsis;
    const QString plain = QString::fromLatin1(buffer, int(end - buffer));
    if (!grouped)
        return plain;

    // Grouping touches the integer digits only: the sign is copied first, then a separator goes
    // before each digit that has a multiple of 3 digits to its right. For -1234567.50, digits is 7
    // and separators go before i=1 and i=4, giving -1,234,567.50 with a comma.
    const qsizetype signLength = plain.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype intEnd = plain.indexOf(QLatin1Char('.'));
    // With no decimals to_chars writes no point, so the integer part runs to the end.
    if (intEnd < 0)
        intEnd = plain.size();
    const QString separator = ThousandsSeparator();
    QString out = plain.left(signLength);
    const qsizetype digits = intEnd - signLength;
    for (qsizetype i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0)
            out += separator;
        out += plain[signLength + i];
    }
    // Appends the point and decimals unchanged, or nothing when there is no point.
    out += plain.mid(intEnd);
    return out;
}

bool TCellText::TextTooWide(const QString& s) const
{
    // Goes through Width, so a cache's remembered width is used; a text exactly as wide as the
    // rectangle fits.
    return Width(s) > Rect.width();
}


QString TCellText::FitText(const QString& s) const
{
    // A very long text is first cut to VisiblePrefixLength characters (464 for width 100). If that
    // prefix alone is too wide, the fitted result lies inside it. The recursive call gets a string
    // of exactly prefix length, so it does not recurse again.
    const qsizetype prefix = VisiblePrefixLength(Rect.width());
    if (s.size() > prefix) {
        const QString head = s.left(prefix);
        if (TextTooWide(head))
            return FitText(head);
    }
    if (!TextTooWide(s))
        return s;
    // Characters are taken off the room left after the ellipsis one at a time, and the first one
    // that drives it below zero is dropped with everything after it. Example: width 50, ellipsis
    // 9, characters 8 each; 41 is left, 1 after five characters, -7 at the sixth, so the result is
    // left(5) plus the ellipsis.
    int available = Rect.width() - Metrics.horizontalAdvance(Ellipsis);
    for (qsizetype i = 0; i < s.size(); ++i) {
        available -= Metrics.horizontalAdvance(s[i]);
        if (available < 0)
            return s.left(i) + Ellipsis;
    }
    // Reached when the summed single advances leave room though the measured width of s did not
    // fit.
    return s + Ellipsis;
}

QString TCellText::FormatFixed(double x, int decimals) const
{
    // NaN and infinities never reach to_chars; they show as the ellipsis.
    if (!std::isfinite(x))
        return Ellipsis;
    const QString s = FixedText(x, decimals, false);
    return TextTooWide(s) ? Ellipsis : s;
}

QString TCellText::FormatPercent(double x) const
{
    if (!std::isfinite(x))
        return Ellipsis;
    const QString s = FixedText(x, 2, false) + QLatin1Char('%');
    return TextTooWide(s) ? Ellipsis : s;
}

QString TCellText::FormatScaled(double x, const QString& suffix, TCountStyle style) const
{
    if (!std::isfinite(x))
        return Ellipsis;
    // Tries 2, 1, then 0 decimals and keeps the first that fits. For 1.23456 with suffix M this
    // gives 1.23M, then 1.2M, then 1M. Rounding is to_chars', so 1.96 at one decimal reads 2.0M.
    for (int decimals = 2; decimals >= 0; --decimals) {
        const QString s = FixedText(x, decimals, style == csGrouped) + suffix;
        if (!TextTooWide(s))
            return s;
    }
    return Ellipsis;
}

QString TCellText::FormatCount(qint32 n, TCountStyle style) const
{
    // csPlain uses QString::number, which writes no separator.
    const QString s = style == csGrouped ? FixedText(double(n), 0, true) : QString::number(n);
    if (!TextTooWide(s))
        return s;
    // Only when the full number is too wide does it switch: from one million on it is shown in
    // millions, from a thousand on in thousands. For example, 2,500,000 becomes FormatScaled(2.5,
    // "M"). Smaller or negative numbers give the ellipsis.
    if (n >= 1'000'000)
        return FormatScaled(double(n) / 1'000'000, QStringLiteral("M"), style);
    if (n >= 1'000)
        return FormatScaled(double(n) / 1'000, QStringLiteral("K"), style);
    return Ellipsis;
}

// ---------------------------------------------------------------------------------------------
// Plain glyphs

namespace {
// The glyph runs the shaper makes of text, laid out on one line; with baseline, where the
// line's baseline starts in the runs' coordinates.
QList<QGlyphRun> ShapedRuns(const QString& text, const QFont& font, QPointF* baseline = nullptr)
{
    // One line only. The baseline out-parameter is the line's origin moved down by its ascent, so
    // callers can make glyph positions relative to the start of the baseline.
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (baseline)
        *baseline = QPointF(line.x(), line.y() + line.ascent());
    return layout.glyphRuns();
}
} // namespace

// PairState is a flat 95 by 95 table, so a pair lookup is one index. InkTooLarge is fixed at
// construction from the font's pixel height.
TPlainGlyphs::TPlainGlyphs(const QFont& font)
    : TextFont(font), Raw(QRawFont::fromFont(font)), PairState(size_t(Count) * Count, sUnknown),
      InkTooLarge(QFontMetrics(font).height() > MaxInkHeight)
{
}

// Tables are held weakly, so a table lives only while some cache holds it. Expired entries are
// dropped on each call before a linear search by font equality.
std::shared_ptr<TPlainGlyphs> TPlainGlyphs::For(const QFont& font)
{
    // Fonts are the GUI thread's; a handful are in use at a time.
    static std::vector<std::weak_ptr<TPlainGlyphs>> tables;
    std::erase_if(tables, [](const std::weak_ptr<TPlainGlyphs>& t) { return t.expired(); });
    for (const std::weak_ptr<TPlainGlyphs>& t : tables) {
        std::shared_ptr<TPlainGlyphs> table = t.lock();
        // Expired entries were erased just above, and use is on the GUI thread, so lock yields a
        // live table here.
        if (table->Font() == font)
            return table;
    }
    auto table = std::make_shared<TPlainGlyphs>(font);
    tables.push_back(table);
    return table;
}

bool TPlainGlyphs::CharIsPlain(int c)
{
    // c counts from First (the space); Lay and ShapedInk check that it lies in 0 to Count-1 before
    // calling.
    if (CharState[size_t(c)] != sUnknown)
        return CharState[size_t(c)] == sPlain;
    // Marked not plain before the checks, so each early return leaves a settled answer and each
    // character is shaped at most once.
    CharState[size_t(c)] = sNotPlain;
    const QString text(QChar(First + c));
    const QList<QGlyphRun> runs = ShapedRuns(text, TextFont);
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 || runs[0].rawFont() != Raw)
        return false; // no glyph of its own in this font
    // Kept in 1/64 pixels; it must be non-negative and a whole number of them, so that integer
    // sums reproduce the shaper's fixed-point widths exactly.
    const qreal advance = QFontMetricsF(TextFont).horizontalAdvance(text) * 64;
    if (advance < 0 || advance != qRound(advance))
        return false;
    Glyph[size_t(c)] = runs[0].glyphIndexes()[0];
    Advance[size_t(c)] = qRound(advance);
    CharState[size_t(c)] = sPlain;
    return true;
}

bool TPlainGlyphs::PairIsPlain(int a, int b)
{
    // Lay calls this only after both characters were found plain, so Glyph and Advance hold their
    // values.
    TState& state = PairState[size_t(a) * Count + size_t(b)];
    if (state != sUnknown)
        return state == sPlain;
    state = sNotPlain;
    QString text;
    text += QChar(First + a);
    text += QChar(First + b);
    const QList<QGlyphRun> runs = ShapedRuns(text, TextFont);
    if (runs.size() != 1 || runs[0].rawFont() != Raw)
        return false;
    const QList<quint32> glyphs = runs[0].glyphIndexes();
    const QList<QPointF> places = runs[0].positions();
    if (glyphs.size() != 2 || places.size() != 2 || glyphs[0] != Glyph[size_t(a)] || glyphs[1] != Glyph[size_t(b)])
        return false; // a ligature or another substitution
    // The second glyph must sit exactly one advance of the first to the right, on the same
    // baseline.
    if ((places[1].x() - places[0].x()) * 64 != Advance[size_t(a)] || places[1].y() != places[0].y())
        return false; // kerned
    // The measured width of the pair must also equal the two advances summed, as Lay will compute
    // it.
    if (QFontMetricsF(TextFont).horizontalAdvance(text) * 64 != Advance[size_t(a)] + Advance[size_t(b)])
        return false;
    state = sPlain;
    return true;
}

const QRect* TPlainGlyphs::InkOf(int c)
{
    // A known entry may be an empty rectangle for a glyph with no ink, which differs from nullptr,
    // meaning not yet known.
    std::optional<QRect>& known = Ink[size_t(c)];
    if (known)
        return &*known;
    // Drawing 64 glyphs of a font far larger than a grid's usual would take a large image
    // and a long pause: such a font keeps its clips.
    if (InkBudget <= 0 || InkTooLarge)
        return nullptr;
    // Each measurement spends one of the InkPerPaint units that StartPaint grants.
    --InkBudget;
    // All 64 places in one run, each in a slot of its own wide enough for a glyph that reaches
    // far left or right of its pen.
    constexpr int Places = 64;
    const int pen = QFontMetrics(TextFont).height();
    // The slot is the whole-pixel advance plus a margin of one font height on each side of the
    // glyph. Example: an 8 px advance at height 16 gives slot 40 and an image of 2560 by 32.
    const int slot = int(Advance[size_t(c)] >> 6) + 2 * pen;
    const int height = 2 * pen; // the font's ascent above the baseline and descent below fit
    const int baseline = pen;
    std::vector<quint32> glyphs(Places, Glyph[size_t(c)]);
    std::vector<QPointF> places;
    // Copy k sits k slots right plus k/64 pixel, so the 64 copies cover every subpixel phase, and
    // the union of their inks holds for a pen anywhere within a pixel.
    for (int phase = 0; phase < Places; ++phase)
        places.push_back(QPointF(phase * slot + qreal(phase) / Places, 0));
    QGlyphRun run;
    run.setRawFont(Raw);
    run.setRawData(glyphs.data(), places.data(), Places);
    int left = slot, right = -1, top = height, bottom = -1;
    // Drawn into both kinds of window image the header names, keeping the union of what each
    // shows.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(Places * slot, height, format);
        image.fill(0xff000000);
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.drawGlyphRun(QPointF(pen, baseline), run);
        painter.end();
        for (int y = 0; y < height; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int k = 0; k < Places; ++k, line += slot)
                for (int x = 0; x < slot; ++x)
                    if ((line[x] & 0xffffff) != 0) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
        }
    }
    // Columns are made relative to the pen's pixel (pen columns in) and rows to the baseline; a
    // glyph with no ink gives an empty QRect.
    known = right < 0 ? QRect() : QRect(QPoint(left - pen, top - baseline), QPoint(right - pen, bottom - baseline));
    return &*known;
}

bool TPlainGlyphs::AddInk(QRect& ink, int c, qreal place)
{
    // A null from InkOf empties the running rectangle and returns false, so callers stop adding
    // and report the ink as unknown. The place is floored because InkOf measured from the pen's
    // pixel.
    const QRect* glyph = InkOf(c);
    if (!glyph) {
        ink = QRect();
        return false;
    }
    if (!glyph->isEmpty())
        ink |= glyph->translated(int(std::floor(place)), 0);
    return true;
}

bool TPlainGlyphs::Lay(QStringView s, int* width, std::vector<quint32>* glyphs, std::vector<QPointF>* places,
                       QRect* ink)
{
    // Two passes. The first checks every character and neighbouring pair and sums advances,
    // returning false before writing any output; only a plain text reaches the second pass.
    qint64 x = 0; // in 1/64 pixels
    int previous = -1;
    for (const QChar ch : s) {
        const int c = int(ch.unicode()) - First;
        if (c < 0 || c >= Count || !CharIsPlain(c) || (previous >= 0 && !PairIsPlain(previous, c)))
            return false;
        x += Advance[size_t(c)];
        previous = c;
    }
    // Rounded as the shaper rounds its fixed-point width.
    *width = int((x + 32) >> 6);
    if (glyphs && places) {
        glyphs->clear();
        places->clear();
        if (ink)
            *ink = QRect();
        x = 0;
        // Ink stays known only while every character's ink is known; after the first unknown one
        // it is empty and further AddInk calls are skipped.
        bool inkKnown = ink != nullptr;
        for (const QChar ch : s) {
            const size_t c = size_t(ch.unicode() - First);
            glyphs->push_back(Glyph[c]);
            places->push_back(QPointF(qreal(x) / 64, 0));
            if (inkKnown)
                inkKnown = AddInk(*ink, int(c), qreal(x) / 64);
            x += Advance[c];
        }
    }
    return true;
}

bool TPlainGlyphs::CharLaysOutAsDrawn(QChar c)
{
    const char16_t u = c.unicode();
    // Answers are kept only for code units below 256; others are worked out at each call.
    if (u < LatinState.size() && LatinState[u] != sUnknown)
        return LatinState[u] == sPlain;
    const QChar::Category category = c.category();
    // The soft hyphen's category is Other_Format, so this test also excludes it.
    const bool same = category != QChar::Other_Control && category != QChar::Other_Format
                      && category != QChar::Separator_Line && category != QChar::Separator_Paragraph
                      && Raw.supportsCharacter(c);
    if (u < LatinState.size())
        LatinState[u] = same ? sPlain : sNotPlain;
    return same;
}

bool TPlainGlyphs::LaysOutAsDrawn(QStringView s)
{
    for (const QChar c : s)
        if (!CharLaysOutAsDrawn(c))
            return false;
    return true;
}

QRect TPlainGlyphs::ShapedInk(const QString& s, const TShaped& laid)
{
    // Known when each glyph is its character's own, at a place on the baseline.
    if (laid.Glyphs.size() != size_t(s.size()))
        return QRect();
    QRect ink;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const int c = int(s[i].unicode()) - First;
        if (c < 0 || c >= Count || !CharIsPlain(c) || Glyph[size_t(c)] != laid.Glyphs[size_t(i)]
            || laid.Places[size_t(i)].y() != 0 || !AddInk(ink, c, laid.Places[size_t(i)].x()))
            return QRect();
    }
    return ink;
}

const TPlainGlyphs::TShaped* TPlainGlyphs::LayShaped(const QString& s)
{
    // Empty and long texts are neither shaped nor kept.
    if (s.size() > ShapedMaxLength || s.isEmpty())
        return nullptr;
    auto it = Shaped.constFind(s);
    if (it == Shaped.constEnd()) {
        // Failures are kept too, as an empty optional, so a text that did not qualify is not
        // shaped again.
        if (Shaped.size() >= ShapedCapacity)
            Shaped.clear(); // more symbols than a day shows: start again
        std::optional<TShaped> laid;
        if (LaysOutAsDrawn(s)) {
            QPointF baseline;
            const QList<QGlyphRun> runs = ShapedRuns(s, TextFont, &baseline);
            // Accepted only as a single run in this font's raw font, so no fallback font is
            // involved anywhere in it.
            if (runs.size() == 1 && runs[0].rawFont() == Raw) {
                laid.emplace();
                laid->Width = QFontMetrics(TextFont).horizontalAdvance(s);
                const QList<quint32> glyphs = runs[0].glyphIndexes();
                const QList<QPointF> places = runs[0].positions();
                laid->Glyphs.assign(glyphs.begin(), glyphs.end());
                for (const QPointF& p : places)
                    laid->Places.push_back(p - baseline);
                if (laid->Glyphs.size() != laid->Places.size())
                    laid.reset();
            }
        }
        it = Shaped.insert(s, std::move(laid));
    }
    // Points into the hash, so a later insert or clear can invalidate it.
    return it->has_value() ? &**it : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The text cache

void TTextCache::Reset(const QFontMetrics& metrics)
{
    // Plain is dropped, so until Reset(font) only the QFontMetrics paths are used.
    Metrics.emplace(metrics);
    Texts.clear();
    Plain.reset();
    PlainDrawable = false;
}

void TTextCache::Reset(const QFont& font)
{
    Reset(QFontMetrics(font));
    // Reset(metrics) above cleared Plain and Texts; the font overload then attaches the shared
    // table and points the reused run at its raw font.
    Plain = TPlainGlyphs::For(font);
    PlainRun.setRawFont(Plain->RawFont());
}

void TTextCache::StartPaint(const QFont* canvasFont)
{
    // The same font engine: the same font at the same resolution, so the same pixels.
    PlainDrawable = Plain && canvasFont && QRawFont::fromFont(*canvasFont) == Plain->RawFont();
    if (Plain)
        Plain->StartPaint();
    // Paint counts paints: a text used in this paint or the one before has Paint - Used of at most
    // 1 and stays, and the unsigned difference still holds across wraparound.
    ++Paint;
    Texts.removeIf([this](const QHash<QString, TText>::iterator& it) { return Paint - it->Used > 1; });
}

TTextCache::TText* TTextCache::Find(const QString& s)
{
    // Before any Reset, or for texts past MaxLength, nothing is kept and callers get nullptr.
    if (!Metrics || s.size() > MaxLength)
        return nullptr;
    auto it = Texts.find(s);
    if (it == Texts.end()) {
        if (Texts.size() >= Capacity)
            Texts.clear(); // more texts than any screen of cells shows: start again
        it = Texts.emplace(s);
    }
    // Stamps the entry for the ageing that StartPaint does.
    it->Used = Paint;
    return &*it;
}

int TTextCache::Width(const QString& s)
{
    int width;
    // Plain texts are summed without touching the hash, so a flood of new plain texts does not
    // fill it.
    if (Plain && s.size() <= MaxLength && Plain->Lay(s, &width))
        return width;
    TText* text = Find(s);
    if (!text)
        return Metrics ? Metrics->horizontalAdvance(s) : QFontMetrics(QFont()).horizontalAdvance(s);
    if (text->Width < 0) {
        const TPlainGlyphs::TShaped* shaped = Plain ? Plain->LayShaped(s) : nullptr;
        // A shaped layout kept by the table serves every grid of the font; otherwise the text is
        // measured once and remembered.
        text->Width = shaped ? shaped->Width : Metrics->horizontalAdvance(s);
    }
    return text->Width;
}

const QStaticText* TTextCache::Glyphs(const QString& s)
{
    TText* text = Find(s);
    if (!text)
        return nullptr;
    if (!text->Glyphs) {
        QStaticText& glyphs = text->Glyphs.emplace(s);
        // A server text is never markup, and a cell's text is one line of its natural width.
        glyphs.setTextFormat(Qt::PlainText);
    }
    return &*text->Glyphs;
}

const QStaticText* TTextCache::GlyphsWhenDrawnAgain(const QString& s)
{
    if (!PlainDrawable)
        return nullptr; // what a layout would look like is known for the cache's font only
    TText* text = Find(s);
    if (!text)
        return nullptr;
    if (text->Glyphs)
        return &*text->Glyphs;
    // The first draw only marks the text; from the second draw on, kept glyphs are returned only
    // when laying out matches drawing directly.
    if (!text->Drawn) {
        text->Drawn = true;
        return nullptr;
    }
    // Checked again at each drawing rather than remembered: such texts are rare, and a few
    // table look-ups cost nothing beside the direct draw they go on to.
    return Plain->LaysOutAsDrawn(s) ? Glyphs(s) : nullptr;
}

const QGlyphRun* TTextCache::PlainGlyphs(const QString& s, QRect* ink)
{
    int width;
    if (!PlainDrawable || s.size() > MaxLength || !Plain->Lay(s, &width, &PlainGlyphIndexes, &PlainPlaces, ink))
        return nullptr;
    // The run points into the reused vectors, so the header holds it valid only until the next
    // call.
    PlainRun.setRawData(PlainGlyphIndexes.data(), PlainPlaces.data(), int(PlainGlyphIndexes.size()));
    return &PlainRun;
}

const QGlyphRun* TTextCache::ShapedGlyphs(const QString& s, QRect* ink)
{
    const TPlainGlyphs::TShaped* shaped = PlainDrawable ? Plain->LayShaped(s) : nullptr;
    if (!shaped)
        return nullptr;
    if (ink)
        *ink = Plain->ShapedInk(s, *shaped);
    // Shares PlainRun with PlainGlyphs, this time pointing at the table's kept layout.
    PlainRun.setRawData(shaped->Glyphs.data(), shaped->Places.data(), int(shaped->Glyphs.size()));
    return &PlainRun;
}

// ---------------------------------------------------------------------------------------------
// Cell contents

TCellContent TextContent(const QByteArray& text, bool right, bool fitted)
{
    TCellContent c;
    // The bytes become a Latin-1 QString here; IsText marks the content as a server text.
    c.Text = CellString(text);
    c.Right = right;
    c.Fitted = fitted;
    c.IsText = true;
    return c;
}

TCellContent NumberContent(const QString& text)
{
    TCellContent c;
    // Not fitted: the number's text already comes fitted by the cell's formatter.
    c.Text = text;
    c.Right = true;
    return c;
}

TCellContent FixedContent(double x, int decimals, const TCellText& cell)
{
    // NaN means absent and shows empty; infinities reach FormatFixed and show as the ellipsis.
    return std::isnan(x) ? NumberContent(QString()) : NumberContent(cell.FormatFixed(x, decimals));
}

TCellContent CountContent(qint32 n, TCellText::TCountStyle style, const TCellText& cell)
{
    // Zero and negative counts show as an empty cell.
    return n > 0 ? NumberContent(cell.FormatCount(n, style)) : NumberContent(QString());
}
