// labels: windows grids
// The alert window: configuration, the list rule of each kind, the hand-over of the Bollinger
// list, the exclusion list, Clear Window and the full top list menu.

#include "Olvarra/windows/AlertWindowUnit.h"
#include "Olvarra/grids/BollingerGrid.h"
#include "Olvarra/app/ConfigFile.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Olvarra/grids/PointsTopListGrid.h"
#include "Olvarra/grids/QuickStrikeGrid.h"
#include "Olvarra/grids/RookGrid.h"
#include "Olvarra/grids/SymbolOnlyGrid.h"
#include "Olvarra/grids/TamberGrid.h"
#include "Olvarra/grids/WexGridFull.h"
#include "Platform/Clock.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <typeinfo>

namespace {

using TSymbols = QList<QByteArray>;

// A window configured from the given lines; its timer is left to the test.
std::unique_ptr<TAlertForm> MakeWindow(const QByteArray& lines)
{
    auto window = std::make_unique<TAlertForm>();
    window->GetExpireBollingersTimer()->stop();
    window->LoadSettings(TConfigFile::FromText("[Alert Window 0]\n" + lines), "Alert Window 0");
    return window;
}

template <class TGrid>
TGrid* GridOf(const TAlertForm& window)
{
    return dynamic_cast<TGrid*>(window.GetGrid());
}

// The symbols a window's grid holds, top row first, whatever the kind: as the grid gives its
// rows out.
TSymbols Rows(const TAlertForm& window)
{
    const TRowTable rows = window.GetGrid()->ExportAll();
    const qsizetype column = rows.Captions.indexOf(QStringLiteral("Symbol"));
    TSymbols out;
    for (const QList<TCellContent>& row : rows.Rows)
        out.append(row.value(column).Text.toLatin1());
    return out;
}

// The grid each display kind is drawn in.
QByteArray GridClassOf(TAlertDisplayKind kind)
{
    switch (kind) {
    case dkQuickStrike:
        return "TQuickStrikeGrid";
    case dkBollinger:
        return "TBollingerGrid";
    case dkSymbolOnly:
        return "TSymbolOnlyGrid";
    case dkPointsList:
    case dkSimpleList:
        return "TPointsTopListGrid";
    case dkRookList:
        return "TRookGrid";
    case dkTamberList:
        return "TTamberGrid";
    case dkWexTopList:
        return "TWexTopListFullGrid";
    }
    return QByteArray();
}

// Whether a grid still holds the very list it was handed earlier. Every hand-over is a new
// snapshot with storage (or, for a list kept in a tree, a source) of its own; the caller
// keeps the earlier one, so its storage cannot be reused by a later one.
template <class T>
bool SameList(const TRowList<T>& earlier, const TRowList<T>& now)
{
    return earlier.size() == now.size() && (earlier.isEmpty() || &earlier[0] == &now[0])
           && earlier.SourceIdentity() == now.SourceIdentity();
}

QByteArray Alert(const QByteArray& category, const QByteArray& fields)
{
    return category + "\r\n" + fields + "\r\n";
}

} // namespace

class TestAlertWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void DisplayKinds_data();
    void DisplayKinds();
    void SettingsAndKindKeys();
    void HexadecimalOnlyAfterDollarLowerXOrZeroLowerX();
    void CategoryMustMatchLineOneExactly();
    void NewestFirstListsAndCaps();
    void PointsListIsReplacedWhole();
    void ExclusionList();
    void BollingerHandOver();
    void BollingerRowsLeaveAtTwoMinutesWhateverTheCheapClockLags();
    void ClearWindow();
    void RightClickOpensTheWindowMenu();
    void WexMenuFollowsTheGrid();
    void ListenersAndDestroyedWindows();
    void AHiddenWindowsGridTakesTheWindowsSize();
};

void TestAlertWindow::DisplayKinds_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("gridClass");
    // Only the exact names choose a kind; anything else is the QuickStrike kind.
    QTest::newRow("absent") << QByteArray() << int(dkQuickStrike) << QByteArray("TQuickStrikeGrid");
    QTest::newRow("unknown") << QByteArray("list") << int(dkQuickStrike) << QByteArray("TQuickStrikeGrid");
    QTest::newRow("Set") << QByteArray("Set") << int(dkQuickStrike) << QByteArray("TQuickStrikeGrid");
    for (const TDisplayKindName& name : DisplayKindNames)
        QTest::newRow(name.DemoCategory) << QByteArray(name.Display) << int(name.Kind) << GridClassOf(name.Kind);
}

void TestAlertWindow::DisplayKinds()
{
    QFETCH(QByteArray, display);
    QFETCH(int, kind);
    QFETCH(QByteArray, gridClass);
    QVERIFY2(!gridClass.isEmpty(), "a display kind that no grid is expected for");
    auto window = MakeWindow("display=" + display + "\n");
    QCOMPARE(int(window->GetDisplayKind()), kind);
    QWidget* grid = window->GetGrid();
    QVERIFY(QByteArray(typeid(*grid).name()).endsWith(gridClass));
    QCOMPARE(window->findChildren<TDrawGrid*>(Qt::FindDirectChildrenOnly).size(), 1);
    QVERIFY(grid->isVisibleTo(window.get()));
    window->show();
    window->resize(500, 300);
    QCOMPARE(grid->geometry(), QRect(0, 0, 500, 300));

    const bool clearable = kind == dkQuickStrike || kind == dkSymbolOnly || kind == dkSimpleList;
    QCOMPARE(window->GetPopupMenu(), clearable ? window->GetClearPopup()
                                               : kind == dkWexTopList ? window->GetWexMenu() : nullptr);
}

void TestAlertWindow::SettingsAndKindKeys()
{
    auto plain = MakeWindow("");
    QCOMPARE(plain->size(), QSize(393, 480));
    QVERIFY(plain->windowFlags() & Qt::Tool);
    QVERIFY(!(plain->windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(plain->windowTitle(), QStringLiteral("Alerts"));
    QCOMPARE(plain->GetExtraColumnKey(), QByteArray("sma_divergence"));
    QCOMPARE(GridOf<TQuickStrikeGrid>(*plain)->GetTextColor(), TColor(0xFFFFFF));

    // Red is the low byte of a configured colour.
    auto strike = MakeWindow("subscription=qs\nsuffix=-2\ntitle=Strikes\ncolor=$0080FF\n"
                             "extra_column_visible_name=Gap\nextra_column_format=I\n"
                             "extra_column_internal_name=gap_pct\n");
    QCOMPARE(strike->GetSubscription(), QByteArray("qs"));
    QCOMPARE(strike->GetSuffix(), QByteArray("-2"));
    QCOMPARE(strike->windowTitle(), QStringLiteral("Strikes"));
    auto* grid = GridOf<TQuickStrikeGrid>(*strike);
    QCOMPARE(grid->GetExtraColumnTitle(), QByteArray("Gap"));
    QCOMPARE(grid->GetExtraColumnFormat(), QByteArray("I"));
    QCOMPARE(ToQColor(grid->GetTextColor()), QColor(255, 128, 0));
    strike->HandleAlertMessage(Alert("qs", "symbol=A&gap_pct=1.5&sma_divergence=9"));
    QCOMPARE(grid->GetEntries()[0].ExtraValue, 1.5);

    // The extra column keys mean nothing to the symbol wall, which always reads
    // sma_divergence; a malformed colour is white.
    auto wall = MakeWindow("display=symbol\ncolor=12x\nextra_column_internal_name=gap_pct\n");
    QCOMPARE(GridOf<TSymbolOnlyGrid>(*wall)->GetTextColor(), TColor(0xFFFFFF));
    wall->HandleAlertMessage(Alert("", "symbol=A&gap_pct=1.5&sma_divergence=9"));
    QCOMPARE(GridOf<TSymbolOnlyGrid>(*wall)->GetEntries()[0].ExtraValue, 9.0);

    // "volume" only for the points list; "color" not for Bollinger or the full top list.
    auto points = MakeWindow("display=pointslist\nvolume=1\ncolor=255\n");
    QCOMPARE(GridOf<TPointsTopListGrid>(*points)->ColCount(), 4);
    QCOMPARE(GridOf<TPointsTopListGrid>(*points)->GetTextColor(), TColor(255));
    auto simple = MakeWindow("display=simplelist\nvolume=1\ncolor=x00FF00\n");
    QCOMPARE(GridOf<TPointsTopListGrid>(*simple)->ColCount(), 3);
    QCOMPARE(GridOf<TPointsTopListGrid>(*simple)->GetTextColor(), TColor(0x00FF00));
    auto bollinger = MakeWindow("display=set\ncolor=255\nextra=Band\n");
    QCOMPARE(GridOf<TBollingerGrid>(*bollinger)->GetTextColor(), TColor(0xFFFFFF));
    QCOMPARE(GridOf<TBollingerGrid>(*bollinger)->GetExtraColumnTitle(), QByteArray("Band"));
    auto wex = MakeWindow("display=wex\ncolor=255\ncolumns=0, 11 12\nignore_sort_timer=1\n");
    auto* wexGrid = GridOf<TWexTopListFullGrid>(*wex);
    QCOMPARE(wexGrid->GetTextColor(), TColor(0xFFFFFF));
    QCOMPARE(wexGrid->GetColumnMap(), (std::vector<qint32>{0, 11, 12}));
    QVERIFY(wexGrid->GetIgnoreSortTimer());
}

void TestAlertWindow::HexadecimalOnlyAfterDollarLowerXOrZeroLowerX()
{
    // A colour with a capital X is malformed: the default white.
    QCOMPARE(GridOf<TQuickStrikeGrid>(*MakeWindow("color=0X00FF00\n"))->GetTextColor(), TColor(0xFFFFFF));
    QCOMPARE(GridOf<TQuickStrikeGrid>(*MakeWindow("color=X00FF00\n"))->GetTextColor(), TColor(0xFFFFFF));
    QCOMPARE(GridOf<TQuickStrikeGrid>(*MakeWindow("color=0x00FF00\n"))->GetTextColor(), TColor(0x00FF00));

    // So is an alert's whole number: 0, an empty cell.
    auto rook = MakeWindow("display=rook-simplelist\n");
    rook->HandleAlertMessage(Alert("", "symbol=R&volume=X10&count=0X10"));
    rook->HandleAlertMessage(Alert("", "symbol=S&volume=x10&count=0x10"));
    const TRookEntries& rows = GridOf<TRookGrid>(*rook)->GetEntries();
    QCOMPARE(rows[1].Volume, 0);
    QCOMPARE(rows[1].Count, 0);
    QCOMPARE(rows[0].Volume, 16);
    QCOMPARE(rows[0].Count, 16);
}

void TestAlertWindow::CategoryMustMatchLineOneExactly()
{
    auto window = MakeWindow("subscription=quickstrike\n");
    for (const char* other : {"QuickStrike", "quickstrikes", "quick", " quickstrike"})
        window->HandleAlertMessage(Alert(other, "symbol=OTHER"));
    window->HandleAlertMessage("quickstrike\nsymbol=BARE_LF");
    QVERIFY(Rows(*window).isEmpty());

    // Lines after the second are ignored; a body of only the category is a row of defaults.
    window->HandleAlertMessage("quickstrike\r\nsymbol=A&last=1.5\r\nsymbol=IGNORED\r\n");
    window->HandleAlertMessage("quickstrike");
    window->HandleAlertMessage("quickstrike\r\nsymbol=B&time=09%3A31");
    QCOMPARE(Rows(*window), (TSymbols{"B", "", "A"}));
    const auto& rows = GridOf<TQuickStrikeGrid>(*window)->GetEntries();
    QCOMPARE(rows[0].Time, QByteArray("09:31"));
    QCOMPARE(rows[2].Last, 1.5);

    // Only "\r\n" ends the field line: a bare '\r' is part of it, also as its last byte.
    window->HandleAlertMessage("quickstrike\r\nsymbol=C\rD&last=2&time=09\r\r\nsymbol=IGNORED");
    window->HandleAlertMessage("quickstrike\r\nsymbol=E\r");
    window->HandleAlertMessage("quickstrike\r\nsymbol=F\r\n");
    QCOMPARE(Rows(*window), (TSymbols{"F", "E\r", "C\rD", "B", "", "A"}));
    QCOMPARE(rows[2].Last, 2.0);
    QCOMPARE(rows[2].Time, QByteArray("09\r"));
}

void TestAlertWindow::NewestFirstListsAndCaps()
{
    // The capped kinds keep the newest 1000; Rook and Tamber keep everything.
    const std::pair<const char*, int> kinds[] = {
        {"", 1000}, {"symbol", 1000}, {"simplelist", 1000}, {"rook-simplelist", 2500}, {"tamber-simplelist", 2500}};
    for (const auto& [display, kept] : kinds) {
        auto window = MakeWindow(QByteArray("subscription=c\ndisplay=") + display + "\n");
        for (int i = 0; i < 2500; ++i)
            window->HandleAlertMessage(Alert("c", "symbol=S" + QByteArray::number(i) + "&last=10&prev_close=8&change=2"));
        const TSymbols rows = Rows(*window);
        QCOMPARE(rows.size(), kept);
        QCOMPARE(rows.first(), QByteArray("S2499"));
        QCOMPARE(rows.last(), "S" + QByteArray::number(2500 - kept));
    }
    auto simple = MakeWindow("display=simplelist\n");
    simple->HandleAlertMessage(Alert("", "symbol=V&last=1&change=2&percent_vol=5"));
    QCOMPARE(GridOf<TPointsTopListGrid>(*simple)->GetEntries()[0].PercentVol, 0.0);
    auto tamber = MakeWindow("display=tamber-simplelist\n");
    tamber->HandleAlertMessage(Alert("", "symbol=T&last=10&prev_close=8&volume=$FF"));
    QCOMPARE(GridOf<TTamberGrid>(*tamber)->GetEntries()[0].PercentChange, 25.0);
    QCOMPARE(GridOf<TTamberGrid>(*tamber)->GetEntries()[0].Volume, 255);
}

void TestAlertWindow::PointsListIsReplacedWhole()
{
    auto points = MakeWindow("display=pointslist\n");
    points->HandleAlertMessage(Alert("", "symbol0=A&last0=1&change0=1&symbol1=B&last1=2&change1=2"));
    QCOMPARE(Rows(*points), (TSymbols{"A", "B"}));
    points->HandleAlertMessage(Alert("", "symbol0=C&last0=1&change0=1"));
    QCOMPARE(Rows(*points), (TSymbols{"C"}));
    points->HandleAlertMessage(Alert("", "symbol0=&last0=1&change0=1"));
    QVERIFY(Rows(*points).isEmpty());
    QCOMPARE(GridOf<TPointsTopListGrid>(*points)->RowCount(), 2);
}

void TestAlertWindow::ExclusionList()
{
    TQuickStrikeExcludeList list;
    for (const char* s : {"msft", "IBM", "MSFT", "aapl", "Ibm", "b"})
        list.Add(s);
    QCOMPARE(list.GetItems(), (TSymbols{"aapl", "b", "IBM", "msft"}));
    QVERIFY(list.Contains("MsFt"));
    QVERIFY(!list.Contains("IB"));
    QVERIFY(!list.Contains("IBMX"));

    // QuickStrike windows drop excluded symbols in any letter case; the wall shows them.
    QuickStrikeExcludeList().Clear();
    QuickStrikeExcludeList().Add("msft");
    auto strike = MakeWindow("");
    auto wall = MakeWindow("display=symbol\n");
    for (const char* symbol : {"MSFT", "IBM", "Msft"}) {
        strike->HandleAlertMessage(Alert("", QByteArray("symbol=") + symbol));
        wall->HandleAlertMessage(Alert("", QByteArray("symbol=") + symbol));
    }
    QCOMPARE(Rows(*strike), (TSymbols{"IBM"}));
    QCOMPARE(Rows(*wall).size(), 3);
    QuickStrikeExcludeList().Clear();
    strike->HandleAlertMessage(Alert("", "symbol=MSFT"));
    QCOMPARE(Rows(*strike), (TSymbols{"MSFT", "IBM"}));
}

// The Bollinger rule itself is tested without a widget (tst_listrules); here the window reads
// the alert's fields into it and hands the grid the list only when something is to be shown.
void TestAlertWindow::BollingerHandOver()
{
    TManualClock clock;
    TScopedClock scoped(&clock);
    auto window = MakeWindow("display=set\n");
    auto* grid = GridOf<TBollingerGrid>(*window);
    for (const char* fields : {"symbol=IBM&dist_from_bb=-3&last=5", "symbol=MSFT&dist_from_bb=2",
                               "symbol=AAPL&dist_from_bb=3", "symbol=NONE"})
        window->HandleAlertMessage(Alert("", QByteArray("action=add&") + fields));
    QCOMPARE(Rows(*window), (TSymbols{"NONE", "AAPL", "IBM", "MSFT"}));
    QCOMPARE(grid->GetEntries()[2].Last, 5.0);
    QCOMPARE(window->GetBollingerSymbols(), (TSymbols{"AAPL", "IBM", "MSFT", "NONE"}));

    TBollingerEntries shown = grid->GetEntries();
    window->HandleAlertMessage(Alert("", "action=delete&symbol=NEVER"));
    window->HandleAlertMessage(Alert("", "action=delete&symbol=ibm")); // rows match exact case
    QVERIFY(SameList(shown, grid->GetEntries()));
    window->HandleAlertMessage(Alert("", "action=delete&symbol=IBM"));
    QCOMPARE(Rows(*window), (TSymbols{"NONE", "AAPL", "MSFT"}));

    // Another action, or none, changes nothing but hands the list over again.
    for (const char* fields : {"action=remove&symbol=AAPL", "symbol=MSFT&dist_from_bb=7"}) {
        shown = grid->GetEntries();
        window->HandleAlertMessage(Alert("", fields));
        QVERIFY(!SameList(shown, grid->GetEntries()));
    }
    QCOMPARE(Rows(*window), (TSymbols{"NONE", "AAPL", "MSFT"}));

    // A tick that expires nothing hands nothing over; the window's own timer expires rows
    // (sped up: no test waits a second).
    clock.Advance(119'999);
    shown = grid->GetEntries();
    window->ExpireBollingersTimerTimer();
    QVERIFY(SameList(shown, grid->GetEntries()));
    clock.Advance(1);
    window->GetExpireBollingersTimer()->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(Rows(*window).isEmpty(), 2000);
    QCOMPARE(grid->RowCount(), 2);
    QVERIFY(window->GetBollingerSymbols().isEmpty());
}

// The cheap reading of the clock may lag the fine one by a few milliseconds, by a different
// amount at each reading. A row still goes at the first tick at which two minutes have passed
// since its add, never one tick sooner nor later: its time and the tick's are one clock.
void TestAlertWindow::BollingerRowsLeaveAtTwoMinutesWhateverTheCheapClockLags()
{
    class TLaggingClock : public TManualClock {
    public:
        qint64 RoughMonotonicMs() const override { return MonotonicMs() - Lag; }
        qint64 Lag = 0;
    } clock;
    TScopedClock scoped(&clock);
    auto window = MakeWindow("display=set\n");
    clock.Lag = 4;
    window->HandleAlertMessage(Alert("", "action=add&symbol=EARLY&dist_from_bb=2"));
    clock.Advance(10);
    clock.Lag = 0;
    window->HandleAlertMessage(Alert("", "action=add&symbol=LATE&dist_from_bb=1"));

    clock.Advance(119'989); // a millisecond short of two minutes after EARLY
    clock.Lag = 2;
    window->ExpireBollingersTimerTimer();
    QCOMPARE(Rows(*window), (TSymbols{"EARLY", "LATE"}));
    clock.Advance(1);
    clock.Lag = 4;
    window->ExpireBollingersTimerTimer();
    QCOMPARE(Rows(*window), TSymbols{"LATE"});
    clock.Advance(10);
    window->ExpireBollingersTimerTimer();
    QVERIFY(Rows(*window).isEmpty());
}

void TestAlertWindow::ClearWindow()
{
    auto strike = MakeWindow("");
    strike->HandleAlertMessage(Alert("", "symbol=A"));
    strike->GetClearWindowMenuItem()->trigger();
    QVERIFY(Rows(*strike).isEmpty());
    QCOMPARE(GridOf<TQuickStrikeGrid>(*strike)->RowCount(), 2);
    strike->HandleAlertMessage(Alert("", "symbol=C"));
    QCOMPARE(Rows(*strike), (TSymbols{"C"}));

    // The wall starts again at its top-left cell.
    auto wall = MakeWindow("display=symbol\n");
    auto* wallGrid = GridOf<TSymbolOnlyGrid>(*wall);
    for (const char* s : {"A", "B", "C"})
        wall->HandleAlertMessage(Alert("", QByteArray("symbol=") + s));
    QCOMPARE(wallGrid->GetNewestPosition(), 2);
    wall->ClearWindow();
    wall->HandleAlertMessage(Alert("", "symbol=D"));
    QCOMPARE(wallGrid->GetNewestPosition(), 0);
    qsizetype index = -1;
    QVERIFY(wallGrid->CellToEntry(0, 1, index));
    QCOMPARE(wallGrid->GetEntries()[index].Symbol, QByteArray("D"));

    // Kinds without the menu keep their rows.
    auto rook = MakeWindow("display=rook-simplelist\n");
    rook->HandleAlertMessage(Alert("", "symbol=A"));
    const TRookEntries shown = GridOf<TRookGrid>(*rook)->GetEntries();
    rook->ClearWindow();
    QVERIFY(SameList(shown, GridOf<TRookGrid>(*rook)->GetEntries()));
}

void TestAlertWindow::RightClickOpensTheWindowMenu()
{
    for (const QByteArray& display : {QByteArray("simplelist"), QByteArray("rook-simplelist")}) {
        auto window = MakeWindow("display=" + display + "\n");
        window->show();
        auto* grid = dynamic_cast<TDrawGrid*>(window->GetGrid());
        const QPoint at(20, 30);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &click);
        if (display == "simplelist") {
            QTRY_VERIFY_WITH_TIMEOUT(window->GetClearPopup()->isVisible(), 2000);
            window->GetClearPopup()->close();
        } else {
            QVERIFY(!window->GetClearPopup()->isVisible());
            QVERIFY(!window->GetWexMenu()->isVisible());
        }
    }
}

void TestAlertWindow::WexMenuFollowsTheGrid()
{
    TManualClock clock;
    TScopedClock scoped(&clock);
    auto window = MakeWindow("display=wex\n");
    auto* grid = GridOf<TWexTopListFullGrid>(*window);
    QAction* freeze = window->GetFreezeAction();
    QAction* sortNow = window->GetSortNowAction();
    auto send = [&](std::initializer_list<const char*> symbols) {
        QByteArray fields;
        int i = 0;
        for (const char* s : symbols)
            fields += "&symbol" + QByteArray::number(i++) + "=" + s;
        window->HandleAlertMessage(Alert("", fields.mid(1)));
        Q_EMIT window->GetWexMenu()->aboutToShow();
    };

    send({"AAA", "BBB"}); // the first list shows at once
    QVERIFY(!sortNow->isEnabled());
    QCOMPARE(sortNow->text(), QStringLiteral("Sort Now"));
    QVERIFY(!freeze->isChecked());
    send({"BBB", "AAA"}); // same symbols in another order: waits, plain caption
    QVERIFY(sortNow->isEnabled());
    QCOMPARE(sortNow->text(), QStringLiteral("Sort Now"));
    send({"AAA", "CCC", "D%26E"}); // "&" would mark a shortcut letter
    QCOMPARE(sortNow->text(), QStringLiteral("Sort Now (CCC, D&&E missing)"));
    send({"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"});
    QCOMPARE(sortNow->text(), QStringLiteral("Sort Now (C1, C2, C3, C4, C5 and 3 more missing)"));

    freeze->trigger();
    QVERIFY(grid->GetFrozen());
    Q_EMIT window->GetWexMenu()->aboutToShow();
    QVERIFY(freeze->isChecked());
    sortNow->trigger(); // applies also while frozen
    QCOMPARE(grid->GetDisplayedEntries().size(), size_t(8));
    Q_EMIT window->GetWexMenu()->aboutToShow();
    QVERIFY(!sortNow->isEnabled());

    // Frozen, the window's tick does not apply a list; unfreezing does, at once.
    send({"ZZZ"});
    clock.Advance(31'000);
    window->ExpireBollingersTimerTimer();
    QVERIFY(grid->GetSortPending());
    freeze->trigger();
    QVERIFY(!grid->GetSortPending());
    Q_EMIT window->GetWexMenu()->aboutToShow();
    QVERIFY(!freeze->isChecked());

    // Unfrozen, the tick applies a waiting list 30 seconds after the last apply.
    send({"YYY"});
    clock.Advance(29'000);
    window->ExpireBollingersTimerTimer();
    QVERIFY(grid->GetSortPending());
    clock.Advance(2'000);
    window->ExpireBollingersTimerTimer();
    QCOMPARE(grid->GetDisplayedEntries()[0].Symbol, QByteArray("YYY"));
}

void TestAlertWindow::ListenersAndDestroyedWindows()
{
    auto kept = MakeWindow("subscription=l\n");
    MakeWindow("subscription=l\n").reset(); // its listener stays registered
    MainConnection().ListenResponse(true, Alert("l", "symbol=A"), TMessageToServer());
    QCOMPARE(Rows(*kept), (TSymbols{"A"}));

    // A window made for a connection of its own listens there only.
    TMainConnection own("127.0.0.1:1", nullptr);
    TAlertForm separate(own);
    separate.LoadSettings(TConfigFile::FromText("[w]\nsubscription=l\n"), "w");
    own.ListenResponse(true, Alert("l", "symbol=B"), TMessageToServer());
    QCOMPARE(Rows(separate), (TSymbols{"B"}));
    QCOMPARE(Rows(*kept), (TSymbols{"A"}));

    // A window is listening before it is configured. Until then it ignores everything, also
    // a body whose category is empty, and keeps nothing for later.
    TAlertForm bare;
    bare.GetExpireBollingersTimer()->stop();
    bare.HandleAlertMessage("\r\nsymbol=A");
    bare.LoadSettings(TConfigFile::FromText("[w]\nsubscription=\n"), "w");
    QVERIFY(GridOf<TQuickStrikeGrid>(bare));
    bare.HandleAlertMessage("\r\nsymbol=B");
    QCOMPARE(Rows(bare), (TSymbols{"B"}));
}

void TestAlertWindow::AHiddenWindowsGridTakesTheWindowsSize()
{
    // Placements are restored before any window shows, and a hidden window goes on receiving
    // alerts: its grid must lay itself out for the window's size, not the size it had.
    auto wall = MakeWindow("subscription=c\ndisplay=symbol\n");
    auto* grid = GridOf<TSymbolOnlyGrid>(*wall);
    auto laidOutFor = [grid](QSize size) {
        return grid->geometry() == QRect(QPoint(0, 0), size)
               && grid->ColCount() == std::max(1, size.width() / grid->DefaultColWidth())
               && grid->RowCount() == std::max(2, size.height() / grid->DefaultRowHeight());
    };
    QVERIFY(laidOutFor(QSize(393, 480)));
    wall->resize(800, 200);
    wall->ExpireBollingersTimerTimer(); // the one-second tick brings it along
    QVERIFY(!wall->isVisible());
    QVERIFY(laidOutFor(QSize(800, 200)));
    QCOMPARE(grid->Capacity(), (200 / grid->DefaultRowHeight() - 1) * (800 / grid->DefaultColWidth()));
    wall->HandleAlertMessage(Alert("c", "symbol=A"));
    QVERIFY(laidOutFor(QSize(800, 200)));

    // Shown once and hidden again.
    wall->show();
    QVERIFY(laidOutFor(QSize(800, 200)));
    wall->hide();
    wall->resize(300, 600);
    wall->HandleAlertMessage(Alert("c", "symbol=B"));
    wall->ExpireBollingersTimerTimer();
    QVERIFY(laidOutFor(QSize(300, 600)));
    QCOMPARE(grid->GetNewestPosition(), 1); // packed again from the top-left
    wall->show();
    QVERIFY(laidOutFor(QSize(300, 600)));
    QCOMPARE(grid->GetNewestPosition(), 1);
    QCOMPARE(Rows(*wall), (TSymbols{"B", "A"}));

    // Copy Rows of a hidden list takes the rows its window's height shows.
    auto rook = MakeWindow("subscription=c\ndisplay=rook-simplelist\n");
    for (int i = 0; i < 100; ++i)
        rook->HandleAlertMessage(Alert("c", "symbol=S" + QByteArray::number(i)));
    const int before = int(rook->CopyRowsText().count('\n'));
    rook->resize(393, 240);
    const int rowHeight = rook->GetGrid()->DefaultRowHeight();
    const int after = int(rook->CopyRowsText().count('\n'));
    QVERIFY(after < before);
    QVERIFY(std::abs(after - 240 / rowHeight) <= 1); // header line, rows cut by scroll bar edges
}

QTEST_MAIN(TestAlertWindow)
#include "tst_alertwindow.moc"
