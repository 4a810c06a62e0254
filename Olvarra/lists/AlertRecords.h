#pragma once
// The alert row records and how message text becomes their fields. Absent or malformed
// numbers are NaN, absent or malformed whole numbers 0; an alert is never rejected for them.
//
// Each reader reads a table (tHashTable) or a pick of the keys it names alike, through one
// body. Numbers are read in place; short texts share the storage of earlier equal ones
// through a bounded cache of the thread (512 sets of four, oldest out first).

#include "Platform/NumberText.h"
#include "Olvarra/lists/RowLists.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

class tHashTable;
class TFormPick;
class TNumberedFormPick;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();


// The first line of an alert body (its category) and the second (its field list).
QByteArray AlertCategory(const QByteArray& body);
QByteArray AlertFieldList(const QByteArray& body);

// Reads fields from one message's table, or from the pick of the keys a reader reads (the
// same values). Texts are strings of their own (short ones shared with earlier equal texts,
// so a symbol seen before costs no allocation); numbers are read in place.
template <class TFields>
QByteArray GetText(const TFields& fields, QByteArrayView key);
template <class TFields>
double GetNumber(const TFields& fields, QByteArrayView key); // NaN default
template <class TFields>
qint32 GetWhole(const TFields& fields, QByteArrayView key); // 0 default

struct TQuickStrikeEntry {
    QByteArray Symbol;
    double Last = NaN;
    double PrevClose = NaN;
    double ExtraValue = NaN;
    QByteArray Time;
};

struct TBollingerEntry {
    QByteArray Symbol;
    double Last = NaN;
    double PrevClose = NaN;
    double DistFromBB = NaN;
    qint64 Received = 0; // monotonic milliseconds (Clock().MonotonicMs()) when processed
};

struct TPointsTopListEntry {
    QByteArray Symbol;
    double Last = NaN;
    double Change = NaN;
    double PercentVol = NaN;
};

struct TRookEntry {
    QByteArray Time;
    QByteArray Symbol;
    double Change = NaN;
    double BB = NaN;
    qint32 Volume = 0;
    qint32 Count = 0;
    double Rank = 0;
    double RV = NaN;
};

struct TTamberEntry {
    QByteArray Time;
    QByteArray Symbol;
    double Last = NaN;
    double PercentChange = 0;
    double Change = NaN;
    qint32 Volume = 0;
    qint32 Count = 0;
    double PrevClose = 0;
};

struct TWexTopListEntry {
    QByteArray Symbol;
    double PriceSpike = NaN;
    double VolRate = NaN;
    double TodaysRange = NaN;
    double OpeningRange = NaN;
    double Strength = NaN;
    double UpTrend = NaN;
    double NearHigh = NaN;
    double NearLow = NaN;
    double NewHigh = NaN;
    double NewLow = NaN;
    double Last = NaN;
    double Change = NaN;
    qint32 Volume = 0;
    qint32 Count = 0;
};

// Whether two rows hold exactly the same: texts byte for byte, numbers bit for bit (two NaNs
// of the same bits alike, 0 and -0 not), so that every grid paints them alike. A grid that
// paints only what changed compares what a row shows now with what it showed.
inline bool SameBits(double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); }
inline bool SameRow(const TQuickStrikeEntry& a, const TQuickStrikeEntry& b)
{
    return SameBits(a.Last, b.Last) && SameBits(a.PrevClose, b.PrevClose) && SameBits(a.ExtraValue, b.ExtraValue)
           && a.Symbol == b.Symbol && a.Time == b.Time;
}
inline bool SameRow(const TBollingerEntry& a, const TBollingerEntry& b)
{
    // Received is not shown: a row added again with the same numbers looks the same.
    return SameBits(a.Last, b.Last) && SameBits(a.PrevClose, b.PrevClose) && SameBits(a.DistFromBB, b.DistFromBB)
           && a.Symbol == b.Symbol;
}
inline bool SameRow(const TPointsTopListEntry& a, const TPointsTopListEntry& b)
{
    return SameBits(a.Last, b.Last) && SameBits(a.Change, b.Change) && SameBits(a.PercentVol, b.PercentVol)
           && a.Symbol == b.Symbol;
}
inline bool SameRow(const TRookEntry& a, const TRookEntry& b)
{
    return SameBits(a.Change, b.Change) && SameBits(a.BB, b.BB) && a.Volume == b.Volume && a.Count == b.Count
           && SameBits(a.Rank, b.Rank) && SameBits(a.RV, b.RV) && a.Symbol == b.Symbol && a.Time == b.Time;
}
inline bool SameRow(const TTamberEntry& a, const TTamberEntry& b)
{
    return SameBits(a.Last, b.Last) && SameBits(a.PercentChange, b.PercentChange) && SameBits(a.Change, b.Change)
           && a.Volume == b.Volume && a.Count == b.Count && SameBits(a.PrevClose, b.PrevClose) && a.Symbol == b.Symbol
           && a.Time == b.Time;
}
inline bool SameRow(const TWexTopListEntry& a, const TWexTopListEntry& b)
{
    return SameBits(a.PriceSpike, b.PriceSpike) && SameBits(a.VolRate, b.VolRate)
           && SameBits(a.TodaysRange, b.TodaysRange) && SameBits(a.OpeningRange, b.OpeningRange)
           && SameBits(a.Strength, b.Strength) && SameBits(a.UpTrend, b.UpTrend) && SameBits(a.NearHigh, b.NearHigh)
           && SameBits(a.NearLow, b.NearLow) && SameBits(a.NewHigh, b.NewHigh) && SameBits(a.NewLow, b.NewLow)
           && SameBits(a.Last, b.Last) && SameBits(a.Change, b.Change) && a.Volume == b.Volume
           && a.Count == b.Count && a.Symbol == b.Symbol;
}

// What the grids are handed: immutable snapshots (see RowLists.h).
using TQuickStrikeEntries = TRowList<TQuickStrikeEntry>;
using TBollingerEntries = TRowList<TBollingerEntry>;
using TPointsTopListEntries = TRowList<TPointsTopListEntry>;
using TRookEntries = TRowList<TRookEntry>;
using TTamberEntries = TRowList<TTamberEntry>;
using TWexTopListEntries = std::vector<TWexTopListEntry>;

// Single-row records from the un-numbered keys, out of a table (tHashTable) or a pick
// (TFormPick) made with the reader's keys below.
template <class TFields>
TQuickStrikeEntry ReadQuickStrikeEntry(const TFields& fields, QByteArrayView extraColumnKey);
template <class TFields>
TBollingerEntry ReadBollingerEntry(const TFields& fields); // Received = now
template <class TFields>
TPointsTopListEntry ReadSimpleListEntry(const TFields& fields); // PercentVol 0
template <class TFields>
TRookEntry ReadRookEntry(const TFields& fields);
template <class TFields>
TTamberEntry ReadTamberEntry(const TFields& fields);

// The keys each single-row reader reads.
std::vector<QByteArray> QuickStrikeKeys(const QByteArray& extraColumnKey);
std::vector<QByteArray> BollingerKeys(); // with "action", which the Bollinger kind reads too
std::vector<QByteArray> SimpleListKeys();
std::vector<QByteArray> RookKeys();
std::vector<QByteArray> TamberKeys();

// Numbered lists: symbol0, last0, ... read until the list's stop rule, out of a table or a
// pick made with the list's columns below.
std::vector<TPointsTopListEntry> ReadPointsTopList(const tHashTable& fields);
std::vector<TPointsTopListEntry> ReadPointsTopList(const TNumberedFormPick& fields);
TWexTopListEntries ReadWexTopList(const tHashTable& fields);
TWexTopListEntries ReadWexTopList(const TNumberedFormPick& fields);

// The numbered keys of each list without their numbers, "symbol" first.
std::vector<QByteArray> PointsTopListColumns();
std::vector<QByteArray> WexTopListColumns();
