// Renders every grid kind, with fixed lists that reach the edge cases of painting (texts too
// wide for their cells, texts with invisible and control bytes, absent numbers, a negative
// zero, marked counts, rank tints, the newest row, a divider row, dot gauges, the stale mark),
// to one PNG each in the folder given. Each grid is painted a second time as well, which
// draws from what the first paint kept, and must give the very same picture. Painting
// changes are checked by rendering before and after and comparing the pictures pixel by
// pixel:
//
//   vesk-grid-snapshots before/   (old build)
//   vesk-grid-snapshots after/    (new build)
//   vesk-grid-snapshots --compare before/ after/

#include "Olvarra/grids/BollingerGrid.h"
#include "Olvarra/grids/PointsTopListGrid.h"
#include "Olvarra/grids/QuickStrikeGrid.h"
#include "Olvarra/grids/RookGrid.h"
#include "Olvarra/grids/SymbolOnlyGrid.h"
#include "Olvarra/grids/TamberGrid.h"
#include "Olvarra/grids/WexGridFull.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Every widget and image is made at this one size, so pictures of two builds line up pixel by
// pixel in Compare, which calls any size mismatch a difference.
const QSize WindowSize(393, 480);
// Sixteen plain symbols; SymbolAt picks among them with i % 16 when no odd case applies.
const char* const Symbols[] = {"AAPL", "MSFT", "IBM", "GOOGL", "AMZN", "NVDA", "TSLA", "META",
                               "NFLX", "INTC", "AMD", "ORCL", "CSCO", "QCOM", "AVGO", "ADBE"};
// Stands for an absent number in the rows built below.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The tests run in order, so the first match wins: i = 5 gives the long name, i = 9 and i = 48
// give the second case, and i = 15 gives the third.
QByteArray SymbolAt(int i)
{
    // Every eleventh symbol is far too wide for its cell, so fitting shows; a few hold bytes
    // that draw nothing or a box: a soft hyphen at the end, a no-break space, DEL, a control.
    if (i % 11 == 5)
        return QByteArray("VERYLONGSYMBOLNAME.XX");
    if (i % 13 == 9)
        return QByteArray("IBM\xAD");
    if (i % 17 == 15)
        return QByteArray("A\xA0" "B\x7F" "C\x01");
    return QByteArray(Symbols[i % 16]);
}

// Tallies over all Shoot calls; main prints Saved and exits with 1 when Failed is not zero.
int Saved = 0;
int Failed = 0;

// Builds, fills and paints one grid, checks that a repaint matches, then saves the picture; a
// failed repaint check and a failed save each count one failure, but the picture is still written
// after a mismatch.
template <class TGrid>
void Shoot(const QString& folder, const QString& name, const std::function<void(TGrid&)>& fill,
           const QString& staleMark = QString())
{
    QWidget owner;
    owner.resize(WindowSize);
    // The grid is a child of the stack widget, so Qt deletes it when owner goes out of scope at
    // the end of Shoot.
    auto* grid = new TGrid(&owner);
    grid->resize(WindowSize);
    owner.show();
    fill(*grid);
    QImage image(WindowSize, QImage::Format_RGB32);
    grid->render(&image);
    QImage again(WindowSize, QImage::Format_RGB32);
    grid->render(&again);
    // QImage inequality compares the pixels, not just the size or format.
    if (again != image) {
        std::fprintf(stderr, "%s: a later paint differs from the first\n", qPrintable(name));
        ++Failed;
    }
    // The stale mark is painted over the first image only after the repeat check, so the stale
    // pictures themselves are never checked twice.
    if (!staleMark.isEmpty()) {
        grid->SetStaleMark(staleMark);
        grid->render(&image);
    }
    // The file name is the shot's name plus ".png", which is how Compare pairs the pictures of two
    // folders.
    const QString path = QDir(folder).filePath(name + ".png");
    if (image.save(path))
        ++Saved;
    else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++Failed;
    }
}

void ShootAll(const QString& folder)
{
    // Rows are pushed to the front, so row 59 is shown first; for i = 0, Last is 10, PrevClose is
    // 10 - (0 - 3) * 0.11 = 10.33 and ExtraValue is -2 * 1234.567 = -2469.134.
    auto quickStrike = [](TQuickStrikeGrid& g, const char* format) {
        g.SetExtraColumnFormat(format);
        TFrontInsertList<TQuickStrikeEntry> list(1000);
        for (int i = 0; i < 60; ++i) {
            TQuickStrikeEntry e;
            e.Symbol = SymbolAt(i);
            e.Last = i % 13 == 3 ? NaN : 10 + i * 0.37;
            e.PrevClose = i % 17 == 4 ? NaN : e.Last - (i % 7 - 3) * 0.11;
            e.ExtraValue = i % 9 == 2 ? NaN : (i % 5 - 2) * 1234.567;
            e.Time = "09:31:02";
            list.InsertAtFront(e);
        }
        g.SetEntries(list.Snapshot());
    };
    Shoot<TQuickStrikeGrid>(folder, "quickstrike", [&](TQuickStrikeGrid& g) { quickStrike(g, ""); });
    // The title is set before the lambda runs, and the lambda then sets the extra column format
    // "I".
    Shoot<TQuickStrikeGrid>(folder, "quickstrike-whole", [&](TQuickStrikeGrid& g) {
        g.SetExtraColumnTitle("A much too long title");
        quickStrike(g, "I");
    });
    // Nothing is filled, so this shot paints a grid with no entries.
    Shoot<TQuickStrikeGrid>(folder, "quickstrike-empty", [](TQuickStrikeGrid&) {});

    // Here the rows keep the order they are built in, since a vector is handed over rather than a
    // front-insert list.
    auto bollinger = [](TBollingerGrid& g) {
        std::vector<TBollingerEntry> rows;
        for (int i = 0; i < 40; ++i) {
            TBollingerEntry e;
            e.Symbol = SymbolAt(i);
            e.Last = i % 10 == 0 ? 0 : 50 + i * 0.1;
            e.PrevClose = e.Last + (i % 3 - 1) * 0.5;
            // The sign alternates with i and the size shrinks toward the end: i = 1 gives -0.39, i
            // = 2 gives 0.38; every seventh row (i = 6, 13, …) is absent.
            e.DistFromBB = i % 7 == 6 ? NaN : (i % 2 ? -1 : 1) * (40 - i) * 0.01;
            if (i == 3) { // "last=-0&prev_close=0&dist_from_bb=-0"
                e.Last = -0.0;
                e.PrevClose = 0;
                e.DistFromBB = -0.0;
            }
            rows.push_back(e);
        }
        g.SetEntries(TBollingerEntries::FromVector(std::move(rows)));
    };
    Shoot<TBollingerGrid>(folder, "bollinger", bollinger);
    // The same rows as "bollinger", with the stale mark drawn over them.
    Shoot<TBollingerGrid>(folder, "bollinger-stale", bollinger, QStringLiteral("Stale since 09:31:05 — reconnecting"));

    Shoot<TSymbolOnlyGrid>(folder, "symbolwall", [](TSymbolOnlyGrid& g) {
        TFrontInsertList<TQuickStrikeEntry> list(1000);
        for (int i = 0; i < 150; ++i) {
            TQuickStrikeEntry e;
            e.Symbol = SymbolAt(i);
            list.InsertAtFront(e);
            // SetEntries runs after every insert, so the grid takes 150 ever longer snapshots and
            // ends showing all 150, newest first.
            g.SetEntries(list.Snapshot());
        }
    });

    auto points = [](TPointsTopListGrid& g, bool volume) {
        // The volume column is switched on before any rows arrive.
        if (volume)
            g.ShowVolumeColumn();
        std::vector<TPointsTopListEntry> rows;
        for (int i = 0; i < 40; ++i) {
            TPointsTopListEntry e;
            e.Symbol = SymbolAt(i);
            e.Last = i % 8 == 7 ? NaN : 12.5 + i;
            // Change takes only the values -1.93, 0 and 1.93.
            e.Change = (i % 3 - 1) * 1.93;
            e.PercentVol = i % 6 == 1 ? NaN : i * 70.7;
            rows.push_back(e);
        }
        g.SetEntries(TPointsTopListEntries::FromVector(std::move(rows)));
    };
    Shoot<TPointsTopListGrid>(folder, "pointslist", [&](TPointsTopListGrid& g) { points(g, false); });
    Shoot<TPointsTopListGrid>(folder, "pointslist-volume", [&](TPointsTopListGrid& g) { points(g, true); });

    auto rook = [](TRookGrid& g) {
        g.SetTextColor(RGBColor(0, 255, 0));
        TFrontInsertList<TRookEntry> list;
        for (int i = 0; i < 60; ++i) {
            TRookEntry e;
            e.Time = "10:41";
            e.Symbol = SymbolAt(i);
            e.Change = i % 10 == 9 ? NaN : (i % 9 - 4) * 0.37;
            // BB runs 100, 50, 33.3… down to 2 at i = 49, then starts again at 100 for i = 50.
            e.BB = 100.0 / (i % 50 + 1);
            e.Volume = (i % 1000) * 1234567;
            e.Count = i % 13;
            // Rank steps through 0, 0.25, 0.5 and 0.75.
            e.Rank = (i % 4) * 0.25;
            e.RV = (i % 20) * 0.5;
            list.InsertAtFront(e);
        }
        g.SetEntries(list.Snapshot());
    };
    Shoot<TRookGrid>(folder, "rook", rook);
    Shoot<TRookGrid>(folder, "rook-stale", rook, QStringLiteral("Stale since 10:00:00 — stopped by the server"));

    Shoot<TTamberGrid>(folder, "tamber", [](TTamberGrid& g) {
        TFrontInsertList<TTamberEntry> list;
        for (int i = 0; i < 60; ++i) {
            TTamberEntry e;
            e.Time = "11:02";
            e.Symbol = SymbolAt(i);
            e.Last = 12.34 + i % 100;
            e.PrevClose = 12;
            // Since Last never exceeds 71.34, for i = 0 PercentChange is 0.34 / 12 * 100, about
            // 2.83; every ninth row from i = 8 has none.
            e.PercentChange = i % 9 == 8 ? NaN : (e.Last - 12) / 12 * 100;
            e.Change = e.Last - 12;
            e.Volume = (i % 1000) * 98765;
            e.Count = i % 12;
            list.InsertAtFront(e);
        }
        g.SetEntries(list.Snapshot());
    });

    Shoot<TWexTopListFullGrid>(folder, "wexfull", [](TWexTopListFullGrid& g) {
        // The column list is given as text, as it stands.
        g.SetColumns("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,99");
        TWexTopListEntries rows;
        for (int i = 0; i < 30; ++i) {
            TWexTopListEntry e;
            // Row 12's symbol is replaced by a single dash.
            e.Symbol = i == 12 ? QByteArray("-") : SymbolAt(i);
            e.PriceSpike = (i % 7) * 0.9; // below the spike threshold: no sound while shooting
            e.VolRate = i % 5 == 4 ? NaN : (i % 8) * 0.5;
            e.TodaysRange = i * 3.3;
            e.OpeningRange = i % 6 == 0 ? NaN : i * 1.1;
            e.Strength = (i % 9 - 4) * 2.5;
            e.UpTrend = (i % 5 - 2) * 1.5;
            e.NearHigh = i * 0.7;
            e.NearLow = i * 0.4;
            e.NewHigh = (i % 5) * 0.25;
            e.NewLow = ((i + 2) % 5) * 0.25;
            e.Last = 10 + i * 1.5;
            e.Change = (i % 7 - 3) * 0.8;
            e.Volume = i * 123456;
            e.Count = i * 3;
            rows.push_back(e);
        }
        g.SetEntries(rows);
    });
}

// Compares every PNG of the first folder with the one of the same name in the second.
int Compare(const QString& before, const QString& after)
{
    int differing = 0, compared = 0;
    // Only names found in the first folder are compared, in name order; a picture that exists only
    // in the second folder is never counted.
    const QStringList names = QDir(before).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QImage a(QDir(before).filePath(name));
        const QImage b(QDir(after).filePath(name));
        ++compared;
        // A picture that is missing or unreadable in the second folder counts as differing.
        if (b.isNull()) {
            std::printf("%-28s missing in %s\n", qPrintable(name), qPrintable(after));
            ++differing;
            continue;
        }
        // Both sides are brought to one format, so equal colours compare equal as raw QRgb words.
        const QImage ca = a.convertToFormat(QImage::Format_RGB32);
        const QImage cb = b.convertToFormat(QImage::Format_RGB32);
        if (ca.size() != cb.size()) {
            std::printf("%-28s size differs\n", qPrintable(name));
            ++differing;
            continue;
        }
        long long pixels = 0;
        for (int y = 0; y < ca.height(); ++y) {
            const QRgb* la = reinterpret_cast<const QRgb*>(ca.constScanLine(y));
            const QRgb* lb = reinterpret_cast<const QRgb*>(cb.constScanLine(y));
            for (int x = 0; x < ca.width(); ++x)
                pixels += la[x] != lb[x];
        }
        std::printf("%-28s %s\n", qPrintable(name), pixels ? qPrintable(QStringLiteral("%1 pixels differ").arg(pixels)) : "identical");
        // Each picture counts at most once, however many of its pixels differ.
        differing += pixels != 0;
    }
    std::printf("%d of %d pictures identical\n", compared - differing, compared);
    // An empty or unreadable first folder also fails, since nothing was compared.
    return compared > 0 && differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // This must precede the QApplication, which picks its platform when it is built; it overrides
    // any platform already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's own name is dropped, leaving only the user's arguments.
    const QStringList args = app.arguments().mid(1);
    // Comparing needs exactly the flag and two folders; any other use of the flag falls through to
    // the usage text.
    if (args.size() == 3 && args[0] == QLatin1String("--compare"))
        return Compare(args[1], args[2]);
    // An option is never taken for a folder to write into.
    if (args.size() != 1 || args[0].startsWith(QLatin1Char('-'))) {
        // Help goes to stdout with exit code 0; any other misuse goes to stderr with exit code 2.
        const bool help = args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"));
        std::fprintf(help ? stdout : stderr, "usage: vesk-grid-snapshots FOLDER | --compare BEFORE AFTER\n");
        return help ? 0 : 2;
    }
    // The result is not checked here; a folder that cannot be written shows up later as failed
    // saves.
    QDir().mkpath(args[0]);
    // Set before any grid is filled, so every picture formats its numbers alike.
    SetThousandsSeparator(QStringLiteral(","));
    ShootAll(args[0]);
    std::printf("%d pictures written to %s\n", Saved, qPrintable(args[0]));
    return Failed ? 1 : 0;
}
