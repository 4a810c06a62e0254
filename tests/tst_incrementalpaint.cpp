// labels: grids
// A grid paints only what changed: a list that gained rows at the top moves the pixels already
// drawn and paints the new rows, a cell or row that changed paints alone. What the window
// shows must be exactly what painting everything shows. For every kind, random sequences of
// alerts, scrolls, resizes, font and colour changes, column widths, selection and stale marks
// run through the window as it paints on its own; whenever the grid has nothing left to
// paint, the window's pixels are compared with a fresh full rendering of the same grid.
// Time is the injected clock's; only the frame timer itself runs on real time.

#include "Olvarra/grids/BollingerGrid.h"
#include "Olvarra/grids/PointsTopListGrid.h"
#include "Olvarra/grids/QuickStrikeGrid.h"
#include "Olvarra/grids/RookGrid.h"
#include "Olvarra/grids/SymbolOnlyGrid.h"
#include "Olvarra/grids/TamberGrid.h"
#include "Olvarra/grids/WexGridFull.h"
#include "Olvarra/lists/BollingerList.h"
#include "Platform/Clock.h"

#include <QRandomGenerator>
#include <QScreen>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

const char* const SymbolPool[] = {"AAPL", "MSFT", "AV", "TATA", "IBM", "X", "LONGSYMBOLNAME", "AMZN", "T", "WAVE",
                                  "GOOG", "FT", "-", "BRK.B", "ÆON"};

QByteArray SomeSymbol(QRandomGenerator& r)
{
    const QByteArray s = SymbolPool[r.bounded(int(std::size(SymbolPool)))];
    return s == "-" ? QByteArray("MINUS") : s;
}

// A number as alerts carry them: sometimes absent, sometimes zero or negative zero.
double SomeNumber(QRandomGenerator& r, double scale = 100)
{
    switch (r.bounded(12)) {
    case 0: return NaN;
    case 1: return 0.0;
    case 2: return -0.0;
    default: return (r.generateDouble() - 0.3) * scale;
    }
}

QByteArray SomeTime(QRandomGenerator& r)
{
    return QByteArray::number(9 + r.bounded(7)) + ':' + QByteArray::number(10 + r.bounded(50)) + ':'
           + QByteArray::number(10 + r.bounded(50));
}

// One kind: its grid in a shown window, and how alerts reach it.
struct TScene {
    virtual ~TScene() = default;
    virtual TAlertGridBase* Grid() const = 0;
    // count alerts (or lists) arrive, as their kind hands them to the grid.
    virtual void Alerts(QRandomGenerator& r, int count) = 0;
    // Something of the kind's own: sorting, freezing, the clearing of a list.
    virtual void Special(QRandomGenerator&) {}
};

template <class TGrid, class TEntry>
struct TNewestFirstScene : TScene {
    TNewestFirstScene(QWidget* owner, qsizetype cap, std::function<TEntry(QRandomGenerator&)> make)
        : GridWidget(new TGrid(owner)), Rows(cap), Make(std::move(make))
    {
    }
    TAlertGridBase* Grid() const override { return GridWidget; }
    void Alerts(QRandomGenerator& r, int count) override
    {
        for (int i = 0; i < count; ++i) {
            Rows.InsertAtFront(Make(r));
            GridWidget->SetEntries(Rows.Snapshot());
        }
    }
    void Special(QRandomGenerator& r) override
    {
        if (r.bounded(4) == 0) {
            Rows.Clear();
            GridWidget->SetEntries(Rows.Snapshot());
        }
    }
    TGrid* GridWidget;
    TFrontInsertList<TEntry> Rows;
    std::function<TEntry(QRandomGenerator&)> Make;
};

TQuickStrikeEntry SomeQuickStrike(QRandomGenerator& r)
{
    TQuickStrikeEntry e;
    e.Symbol = SomeSymbol(r);
    e.Last = SomeNumber(r);
    e.PrevClose = r.bounded(5) == 0 ? e.Last : SomeNumber(r);
    e.ExtraValue = SomeNumber(r, 1e6);
    e.Time = SomeTime(r);
    return e;
}

TPointsTopListEntry SomePoints(QRandomGenerator& r)
{
    TPointsTopListEntry e;
    e.Symbol = SomeSymbol(r);
    e.Last = SomeNumber(r);
    e.Change = SomeNumber(r, 5);
    e.PercentVol = SomeNumber(r, 2000);
    return e;
}

TRookEntry SomeRook(QRandomGenerator& r)
{
    TRookEntry e;
    e.Time = SomeTime(r).left(5);
    e.Symbol = SomeSymbol(r);
    e.Change = SomeNumber(r, 10);
    e.BB = SomeNumber(r);
    e.Volume = qint32(r.bounded(200'000'000));
    e.Count = qint32(r.bounded(20));
    e.Rank = r.bounded(3) == 0 ? 0 : r.generateDouble() * 1.5;
    e.RV = SomeNumber(r, 20);
    return e;
}

TTamberEntry SomeTamber(QRandomGenerator& r)
{
    TTamberEntry e;
    e.Time = SomeTime(r).left(5);
    e.Symbol = SomeSymbol(r);
    e.Last = SomeNumber(r);
    e.PercentChange = SomeNumber(r, 10);
    e.Change = SomeNumber(r, 10);
    e.Volume = qint32(r.bounded(200'000'000));
    e.Count = qint32(r.bounded(20));
    return e;
}

// The ranked list: each list is the one before with a few rows changed, added or gone.
struct TPointsScene : TScene {
    explicit TPointsScene(QWidget* owner) : GridWidget(new TPointsTopListGrid(owner)) {}
    TAlertGridBase* Grid() const override { return GridWidget; }
    void Alerts(QRandomGenerator& r, int count) override
    {
        for (int i = 0; i < count; ++i) {
            if (r.bounded(8) == 0)
                List.clear();
            for (int changes = r.bounded(4); changes >= 0; --changes) {
                const int at = int(r.bounded(qint64(List.size()) + 1));
                if (at == int(List.size()) || r.bounded(3) == 0)
                    List.insert(List.begin() + at, SomePoints(r));
                else if (r.bounded(2) == 0)
                    List[size_t(at)] = SomePoints(r);
                else
                    List.erase(List.begin() + at);
            }
            if (List.size() > 40)
                List.resize(40);
            GridWidget->SetEntries(TPointsTopListEntries::FromVector(List));
        }
    }
    void Special(QRandomGenerator&) override { GridWidget->ShowVolumeColumn(); }
    TPointsTopListGrid* GridWidget;
    std::vector<TPointsTopListEntry> List;
};

// The live set: adds move a symbol's row, deletes take it away, expiry empties it.
struct TBollingerScene : TScene {
    TBollingerScene(QWidget* owner, TManualClock& clock) : GridWidget(new TBollingerGrid(owner)), ManualClock(clock) {}
    TAlertGridBase* Grid() const override { return GridWidget; }
    void Alerts(QRandomGenerator& r, int count) override
    {
        for (int i = 0; i < count; ++i) {
            TBollingerEntry e;
            e.Symbol = SomeSymbol(r) + QByteArray::number(r.bounded(4));
            e.Last = SomeNumber(r);
            e.PrevClose = SomeNumber(r);
            e.DistFromBB = r.bounded(10) == 0 ? NaN : double(r.bounded(40)) / 4 - 5;
            e.Received = Clock().MonotonicMs();
            if (r.bounded(6) == 0) {
                if (List.Delete(e.Symbol))
                    GridWidget->SetEntries(List.Snapshot());
            } else {
                GridWidget->LendEntries();
                List.Add(e);
                GridWidget->SetEntries(List.Snapshot());
            }
        }
    }
    void Special(QRandomGenerator& r) override
    {
        ManualClock.Advance(r.bounded(2) == 0 ? TBollingerList::LifeMs / 2 : TBollingerList::LifeMs);
        if (List.Expire(Clock().MonotonicMs()))
            GridWidget->SetEntries(List.Snapshot());
        GridWidget->SetExtraColumnTitle(r.bounded(2) == 0 ? "Dist" : "A much longer title");
    }
    TBollingerGrid* GridWidget;
    TBollingerList List;
    TManualClock& ManualClock;
};

// The full top list: lists whose values change in place, re-sorts, freezing, selection and
// price spikes.
struct TWexScene : TScene {
    explicit TWexScene(QWidget* owner) : GridWidget(new TWexTopListFullGrid(owner))
    {
        GridWidget->SetColumns("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14");
    }
    TAlertGridBase* Grid() const override { return GridWidget; }
    TWexTopListEntry Some(QRandomGenerator& r)
    {
        TWexTopListEntry e;
        e.Symbol = r.bounded(12) == 0 ? QByteArray("-") : SomeSymbol(r);
        e.PriceSpike = r.bounded(6) == 0 ? 7 + r.generateDouble() * 5 : SomeNumber(r, 8);
        e.VolRate = SomeNumber(r, 5);
        e.TodaysRange = SomeNumber(r);
        e.OpeningRange = SomeNumber(r);
        e.Strength = SomeNumber(r);
        e.UpTrend = SomeNumber(r);
        e.NearHigh = SomeNumber(r);
        e.NearLow = SomeNumber(r);
        e.NewHigh = r.bounded(3) == 0 ? 1 : r.generateDouble();
        e.NewLow = r.bounded(3) == 0 ? NaN : r.generateDouble();
        e.Last = SomeNumber(r);
        e.Change = SomeNumber(r, 5);
        e.Volume = qint32(r.bounded(100'000'000));
        e.Count = qint32(r.bounded(200));
        return e;
    }
    void Alerts(QRandomGenerator& r, int count) override
    {
        for (int i = 0; i < count; ++i) {
            if (List.empty() || r.bounded(10) == 0) {
                List.clear();
                for (int n = int(r.bounded(30)); n > 0; --n)
                    List.push_back(Some(r));
            } else {
                // The same symbols with some values changed; now and then one replaced.
                for (TWexTopListEntry& e : List)
                    if (r.bounded(4) == 0) {
                        const QByteArray symbol = e.Symbol;
                        e = Some(r);
                        if (r.bounded(6) != 0)
                            e.Symbol = symbol;
                    }
            }
            GridWidget->SetEntries(List);
        }
    }
    void Special(QRandomGenerator& r) override
    {
        switch (r.bounded(4)) {
        case 0: GridWidget->SortNow(); break;
        case 1: GridWidget->SetFrozen(!GridWidget->GetFrozen()); break;
        case 2: GridWidget->SetRow(int(r.bounded(qint64(List.size()) + 2))); break;
        default:
            GridWidget->SetColumns(r.bounded(2) == 0 ? "0,11,12,8,10,13" : "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14");
            break;
        }
    }
    TWexTopListFullGrid* GridWidget;
    TWexTopListEntries List;
};

// Columns that show at least a pixel.
int VisibleColumns(const TDrawGrid& grid)
{
    int n = 0;
    for (int col = 0; col < grid.ColCount(); ++col)
        n += !grid.CellRect(col, 1).isEmpty() && grid.ColWidths(col) > 0;
    return n;
}

enum TKind { kQuickStrike, kSymbolWall, kSimpleList, kRook, kTamber, kPointsList, kBollinger, kWex };

// Runs one random sequence through one kind; empty when every settled frame matched.
struct TRun {
    TRun(TKind kind, quint32 seed) : Random(seed), ClockScope(&ManualClock)
    {
        Owner.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        Owner.resize(310, 480);
        switch (kind) {
        case kQuickStrike:
            Scene = std::make_unique<TNewestFirstScene<TQuickStrikeGrid, TQuickStrikeEntry>>(&Owner, 1000, SomeQuickStrike);
            break;
        case kSymbolWall:
            Scene = std::make_unique<TNewestFirstScene<TSymbolOnlyGrid, TQuickStrikeEntry>>(&Owner, 1000, SomeQuickStrike);
            break;
        case kSimpleList:
            Scene = std::make_unique<TNewestFirstScene<TPointsTopListGrid, TPointsTopListEntry>>(&Owner, 1000, SomePoints);
            break;
        case kRook: Scene = std::make_unique<TNewestFirstScene<TRookGrid, TRookEntry>>(&Owner, 0, SomeRook); break;
        case kTamber: Scene = std::make_unique<TNewestFirstScene<TTamberGrid, TTamberEntry>>(&Owner, 0, SomeTamber); break;
        case kPointsList: Scene = std::make_unique<TPointsScene>(&Owner); break;
        case kBollinger: Scene = std::make_unique<TBollingerScene>(&Owner, ManualClock); break;
        case kWex: Scene = std::make_unique<TWexScene>(&Owner); break;
        }
        Grid = Scene->Grid();
        Grid->setGeometry(Owner.rect());
        Owner.show();
        Exposed = QTest::qWaitForWindowExposed(&Owner);
    }

    // Lets the loop run without waiting; true when the grid has nothing left to paint.
    bool Settled()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
        return !Grid->PaintOwed();
    }

    // What the window shows of the grid's cells against a fresh rendering of all of them.
    QString Compare()
    {
        QWidget* viewport = Grid->viewport();
        const QPoint at = viewport->mapTo(&Owner, QPoint(0, 0));
        const QImage shown = Owner.screen()
                                 ->grabWindow(Owner.winId(), at.x(), at.y(), viewport->width(), viewport->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage full = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ++Compared;
        if (shown.size() != full.size())
            return QStringLiteral("sizes differ");
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x)
                if (shown.pixel(x, y) != full.pixel(x, y))
                    return QStringLiteral("pixel %1,%2 shows %3, a full paint %4 (row %5)")
                        .arg(x)
                        .arg(y)
                        .arg(shown.pixel(x, y) & 0xffffff, 6, 16, QChar(u'0'))
                        .arg(full.pixel(x, y) & 0xffffff, 6, 16, QChar(u'0'))
                        .arg(Grid->TopRow() + y / Grid->DefaultRowHeight() - 1);
        return {};
    }

    // One step: mostly alerts, now and then something else that changes the picture.
    QString Step()
    {
        QRandomGenerator& r = Random;
        // Half the steps come after a quiet spell (painted at once), half within a frame.
        ManualClock.Advance(r.bounded(2) == 0 ? 100 : r.bounded(20));
        const int what = int(r.bounded(100));
        if (what < 60) {
            Scene->Alerts(r, r.bounded(4) == 0 ? 1 + int(r.bounded(40)) : 1 + int(r.bounded(3)));
            LastStep = QStringLiteral("alerts");
        } else if (what < 66) {
            Grid->SetTopRow(1 + int(r.bounded(qint64(Grid->RowCount()))));
            LastStep = QStringLiteral("scroll");
        } else if (what < 70) {
            const QSize size(120 + int(r.bounded(300)), 60 + int(r.bounded(500)));
            Owner.resize(size);
            Grid->setGeometry(Owner.rect());
            LastStep = QStringLiteral("resize");
        } else if (what < 73) {
            Owner.setFont(QFont(r.bounded(3) == 0 ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans"),
                                7 + int(r.bounded(6))));
            LastStep = QStringLiteral("font");
        } else if (what < 77) {
            Grid->SetStaleMark(r.bounded(2) == 0 ? QString() : QStringLiteral("No data since 09:31:07"));
            LastStep = QStringLiteral("stale mark");
        } else if (what < 80) {
            Grid->SetTextColor(r.bounded(2) == 0 ? clWhite : RGBColor(0, 255, 0));
            LastStep = QStringLiteral("text colour");
        } else if (what < 83) {
            Grid->SetColWidths(int(r.bounded(qint64(Grid->ColCount()))), int(r.bounded(120)));
            LastStep = QStringLiteral("column width");
        } else if (what < 86) {
            Grid->SetRow(int(r.bounded(qint64(Grid->RowCount()) + 1)));
            LastStep = QStringLiteral("selection");
        } else if (what < 90) {
            Scene->Special(r);
            LastStep = QStringLiteral("kind's own change");
        } else if (what < 94) {
            // Another window uncovers part of this one while rows wait for their frame: Qt
            // paints that part alone, with the rows as they are now.
            Scene->Alerts(r, 1 + int(r.bounded(5)));
            const QSize area = Grid->viewport()->size();
            Grid->viewport()->update(QRect(int(r.bounded(qint64(area.width()) + 1)), int(r.bounded(qint64(area.height()) + 1)),
                                           1 + int(r.bounded(150)), 1 + int(r.bounded(60))));
            LastStep = QStringLiteral("part uncovered");
        } else {
            // Rows arrive while a paint is on its way.
            Scene->Alerts(r, 1 + int(r.bounded(5)));
            QCoreApplication::processEvents();
            Scene->Alerts(r, 1 + int(r.bounded(5)));
            LastStep = QStringLiteral("alerts around a paint");
        }
        return Settled() ? Compare() : QString();
    }

    QRandomGenerator Random;
    TManualClock ManualClock;
    TScopedClock ClockScope;
    QWidget Owner;
    std::unique_ptr<TScene> Scene;
    TAlertGridBase* Grid = nullptr;
    bool Exposed = false;
    int Compared = 0;
    QString LastStep;
};

} // namespace

class TestIncrementalPaint : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void EveryFrameEqualsAFullPaint_data()
    {
        QTest::addColumn<int>("kind");
        const char* names[] = {"QuickStrike", "symbol wall", "simple list", "Rook", "Tamber", "points list",
                               "Bollinger", "full top list"};
        for (int kind = kQuickStrike; kind <= kWex; ++kind)
            QTest::newRow(names[kind]) << kind;
    }

    void EveryFrameEqualsAFullPaint()
    {
        QFETCH(int, kind);
        for (quint32 seed = 1; seed <= 4; ++seed) {
            TRun run(TKind(kind), seed * 7919 + quint32(kind));
            QVERIFY(run.Exposed);
            for (int step = 0; step < 150; ++step) {
                const QString problem = run.Step();
                QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("seed %1, step %2 (%3): %4")
                                                           .arg(seed)
                                                           .arg(step)
                                                           .arg(run.LastStep, problem)));
            }
            // Whatever waited for its frame is painted when the frame is over.
            QTRY_VERIFY_WITH_TIMEOUT(run.Settled(), 2000);
            const QString problem = run.Compare();
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("seed %1, at the end: %2").arg(seed).arg(problem)));
            QVERIFY2(run.Compared > 40, qPrintable(QString::number(run.Compared)));
        }
    }

    // A row that compares the same as the one painted is not painted again: every field a
    // grid can show must take part, texts byte for byte and numbers bit for bit.
    void SameRowTellsEveryFieldApart()
    {
        const auto check = [](auto row, std::initializer_list<std::function<void(decltype(row)&)>> changes) {
            QVERIFY(SameRow(row, row));
            int field = 0;
            for (const auto& change : changes) {
                auto other = row;
                change(other);
                QVERIFY2(!SameRow(row, other) && !SameRow(other, row), qPrintable(QString::number(field)));
                ++field;
            }
        };
        // Numbers start at NaN: a NaN equals itself, and -0 is not 0 ("-0.00" is drawn).
        using Q = TQuickStrikeEntry;
        check(Q{"A", NaN, 0.0, 1, "09:30"}, {[](Q& e) { e.Symbol = "B"; }, [](Q& e) { e.Last = 1; },
                                              [](Q& e) { e.PrevClose = -0.0; }, [](Q& e) { e.ExtraValue = NaN; },
                                              [](Q& e) { e.Time = "09:31"; }});
        using B = TBollingerEntry;
        check(B{"A", 1, 2, 3, 0}, {[](B& e) { e.Symbol = "a"; }, [](B& e) { e.Last = 1.5; },
                                   [](B& e) { e.PrevClose = NaN; }, [](B& e) { e.DistFromBB = -3; }});
        using P = TPointsTopListEntry;
        check(P{"A", 1, 2, 3}, {[](P& e) { e.Symbol = ""; }, [](P& e) { e.Last = 2; }, [](P& e) { e.Change = 0; },
                                [](P& e) { e.PercentVol = 3.0000001; }});
        using R = TRookEntry;
        check(R{"09:30", "A", 1, 2, 3, 4, 0.5, 6},
              {[](R& e) { e.Time = "09:31"; }, [](R& e) { e.Symbol = "B"; }, [](R& e) { e.Change = 0; },
               [](R& e) { e.BB = 0; }, [](R& e) { e.Volume = 0; }, [](R& e) { e.Count = 0; }, [](R& e) { e.Rank = 0; },
               [](R& e) { e.RV = 0; }});
        using T = TTamberEntry;
        check(T{"09:30", "A", 1, 2, 3, 4, 5, 6},
              {[](T& e) { e.Time = "x"; }, [](T& e) { e.Symbol = "B"; }, [](T& e) { e.Last = 0; },
               [](T& e) { e.PercentChange = 0; }, [](T& e) { e.Change = 0; }, [](T& e) { e.Volume = 0; },
               [](T& e) { e.Count = 0; }, [](T& e) { e.PrevClose = 0; }});
        using W = TWexTopListEntry;
        check(W{"A", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
              {[](W& e) { e.Symbol = "B"; }, [](W& e) { e.PriceSpike = 0; }, [](W& e) { e.VolRate = 0; },
               [](W& e) { e.TodaysRange = 0; }, [](W& e) { e.OpeningRange = 0; }, [](W& e) { e.Strength = 0; },
               [](W& e) { e.UpTrend = 0; }, [](W& e) { e.NearHigh = 0; }, [](W& e) { e.NearLow = 0; },
               [](W& e) { e.NewHigh = 0; }, [](W& e) { e.NewLow = 0; }, [](W& e) { e.Last = 0; },
               [](W& e) { e.Change = 0; }, [](W& e) { e.Volume = 0; }, [](W& e) { e.Count = 0; }});
    }

    // The point of it all: a flood into a newest-first list moves what is drawn and paints the
    // new rows only; a row that changed in a ranked list paints alone.
    void ANewRowPaintsOneRowAndMovesTheRest()
    {
        TRun run(kRook, 1);
        QVERIFY(run.Exposed);
        auto& scene = static_cast<TNewestFirstScene<TRookGrid, TRookEntry>&>(*run.Scene);
        scene.Alerts(run.Random, 60);
        run.ManualClock.Advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(run.Settled(), 2000);
        const quint64 before = run.Grid->DrawCellCount();
        run.ManualClock.Advance(1000);
        scene.Alerts(run.Random, 2);
        QVERIFY(run.Settled());
        QCOMPARE(run.Grid->DrawCellCount() - before, quint64(2 * VisibleColumns(*run.Grid)));
        QCOMPARE(run.Compare(), QString());

        TRun ranked(kPointsList, 2);
        QVERIFY(ranked.Exposed);
        auto& points = static_cast<TPointsScene&>(*ranked.Scene);
        for (int i = 0; i < 20; ++i)
            points.List.push_back(SomePoints(ranked.Random));
        points.GridWidget->SetEntries(TPointsTopListEntries::FromVector(points.List));
        ranked.ManualClock.Advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(ranked.Settled(), 2000);
        const quint64 cells = ranked.Grid->DrawCellCount();
        points.List[5].Last += 1;
        ranked.ManualClock.Advance(1000);
        points.GridWidget->SetEntries(TPointsTopListEntries::FromVector(points.List));
        QVERIFY(ranked.Settled());
        QCOMPARE(ranked.Grid->DrawCellCount() - cells, quint64(VisibleColumns(*ranked.Grid)));
        QCOMPARE(ranked.Compare(), QString());
    }
};

QTEST_MAIN(TestIncrementalPaint)
#include "tst_incrementalpaint.moc"
