#include "Olvarra/lists/AlertRecords.h"

#include "Platform/Clock.h"
#include "Shared/ByteSlices.h"
#include "Shared/StringStringHashtables.h"
#include "Shared/UrlEncode.h"

#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {
// "symbol" + 12 and the like, made on the stack.
class Numbered {
public:
    Numbered(const char* key, int i)
    {
        const qsizetype n = qsizetype(strlen(key));
        Q_ASSERT(n < 40);
        memcpy(Text, key, size_t(n));
        char digits[12];
        int d = 0;
        unsigned v = unsigned(i);
        do {
            digits[d++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        Length = n;
        while (d > 0)
            Text[Length++] = digits[--d];
    }
    operator QByteArrayView() const { return QByteArrayView(Text, Length); }

private:
    char Text[56];
    qsizetype Length = 0;
};

// Short texts seen lately (symbols, times), so that an equal text shares their storage
// instead of allocating its own. Bounded, four ways to a set: two texts whose hashes meet
// no longer push each other out on every alert, as they did when each hash had one place.
// A server sending a new symbol with every alert only costs the allocation each would have
// cost anyway.
constexpr qsizetype MaxSharedText = 32;
constexpr int SharedTextSetBits = 9;
constexpr quint32 SharedTextWays = 4;

struct TSharedTextSet {
    std::array<QByteArray, SharedTextWays> Texts;
    quint32 Next = 0; // the way a new text takes: the one that came in longest ago
};

QByteArray SharedText(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > MaxSharedText)
        return QByteArray(text.data(), text.size());
    thread_local std::array<TSharedTextSet, 1u << SharedTextSetBits> sets;
    // The table's hash keeps little of a word's high bytes in its low bits ("SYM1", "SYM2"
    // would share a set), so the set comes from the top bits of a multiplicative mix.
    TSharedTextSet& set = sets[(tHashTable::Hash(text) * 2654435769u) >> (32 - SharedTextSetBits)];
    for (const QByteArray& kept : set.Texts)
        if (QByteArrayView(kept) == text)
            return kept;
    QByteArray& slot = set.Texts[set.Next];
    set.Next = (set.Next + 1) % SharedTextWays;
    slot = QByteArray(text.data(), text.size());
    return slot;
}

QByteArray InPlace(QByteArrayView text)
{
    return QByteArray::fromRawData(text.data(), text.size());
}
} // namespace

QByteArray AlertCategory(const QByteArray& body)
{
    const qsizetype end = IndexOfLineBreak(body);
    return end < 0 ? body : body.left(end);
}

QByteArray AlertFieldList(const QByteArray& body)
{
    const qsizetype first = IndexOfLineBreak(body);
    if (first < 0)
        return {};
    const qsizetype start = first + 2;
    const qsizetype end = IndexOfLineBreak(body, start);
    return end < 0 ? body.mid(start) : body.mid(start, end - start);
}

namespace {
QByteArray TextOf(QByteArrayView value)
{
    if (value.isNull())
        return QByteArray(); // absent
    return SharedText(value);
}
} // namespace

template <class TFields>
QByteArray GetText(const TFields& fields, QByteArrayView key)
{
    return TextOf(fields.GetView(key));
}

template <class TFields>
double GetNumber(const TFields& fields, QByteArrayView key)
{
    return FieldToNumber(InPlace(fields.GetView(key)));
}

template <class TFields>
qint32 GetWhole(const TFields& fields, QByteArrayView key)
{
    return WholeNumber(InPlace(fields.GetView(key)), 0);
}

#define VESK_FIELD_READERS(TFields)                                                              \
    template QByteArray GetText(const TFields&, QByteArrayView);                                \
    template double GetNumber(const TFields&, QByteArrayView);                                  \
    template qint32 GetWhole(const TFields&, QByteArrayView);
VESK_FIELD_READERS(tHashTable)
VESK_FIELD_READERS(TFormPick)
#undef VESK_FIELD_READERS

namespace {
// One field of a record: the key it is read from and the member it is read into, as the
// member's type says (a text; a number, NaN when absent, or 0 with ZeroWhenAbsent; a whole
// number, 0 when absent). A null key is the one the window's settings name (the QuickStrike
// extra column).
template <auto Member, bool ZeroWhenAbsent = false>
struct TField {
    QByteArrayView Key;

    template <class TEntry>
    void Read(TEntry& entry, QByteArrayView value) const
    {
        auto& field = entry.*Member;
        using TValue = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_same_v<TValue, QByteArray>) {
            field = TextOf(value);
        } else if constexpr (std::is_same_v<TValue, qint32>) {
            field = WholeNumber(InPlace(value), 0);
        } else {
            const double number = FieldToNumber(InPlace(value));
            field = ZeroWhenAbsent && std::isnan(number) ? 0 : number;
        }
    }
};
template <auto Member>
using TFieldOrZero = TField<Member, true>;

// What a record reads: its fields, in the order a pick is told their keys and they are read.
template <class... TFieldsOfRecord>
using TRecordFields = std::tuple<TFieldsOfRecord...>;

template <class... F>
std::vector<QByteArray> KeysOf(const TRecordFields<F...>& record, QByteArrayView settingsKey = {})
{
    return std::apply(
        [&](const F&... field) {
            return std::vector<QByteArray>{(field.Key.isNull() ? settingsKey : field.Key).toByteArray()...};
        },
        record);
}

// One single-row record out of a table or a pick.
template <class TEntry, class TFields, class... F>
TEntry ReadRecord(const TFields& fields, const TRecordFields<F...>& record, QByteArrayView settingsKey = {})
{
    TEntry entry;
    std::apply(
        [&](const F&... field) {
            (field.Read(entry, fields.GetView(field.Key.isNull() ? settingsKey : field.Key)), ...);
        },
        record);
    return entry;
}

// One row of a numbered list: values holds the row's value of each field, in the fields' order.
template <class TEntry, class... F, size_t... Column>
TEntry ReadRow(const QByteArrayView* values, const TRecordFields<F...>& record, std::index_sequence<Column...>)
{
    TEntry entry;
    (std::get<Column>(record).Read(entry, values[Column]), ...);
    return entry;
}

using Qs = TQuickStrikeEntry;
constexpr std::tuple QuickStrikeFields{TField<&Qs::Symbol>{"symbol"}, TField<&Qs::Last>{"last"},
                                       TField<&Qs::PrevClose>{"prev_close"}, TField<&Qs::ExtraValue>{{}},
                                       TField<&Qs::Time>{"time"}};
// The Bollinger kind reads "action" itself.
using Bb = TBollingerEntry;
constexpr std::tuple BollingerFields{TField<&Bb::Symbol>{"symbol"}, TField<&Bb::Last>{"last"},
                                     TField<&Bb::PrevClose>{"prev_close"}, TField<&Bb::DistFromBB>{"dist_from_bb"}};
using Pt = TPointsTopListEntry;
constexpr std::tuple SimpleListFields{TField<&Pt::Symbol>{"symbol"}, TField<&Pt::Last>{"last"},
                                      TField<&Pt::Change>{"change"}};
constexpr std::tuple PointsFields{TField<&Pt::Symbol>{"symbol"}, TField<&Pt::Last>{"last"},
                                  TField<&Pt::Change>{"change"}, TField<&Pt::PercentVol>{"percent_vol"}};
using Rk = TRookEntry;
constexpr std::tuple RookFields{TField<&Rk::Time>{"time"},       TField<&Rk::Symbol>{"symbol"},
                                TField<&Rk::Change>{"change"},   TField<&Rk::BB>{"bb"},
                                TField<&Rk::Volume>{"volume"},   TField<&Rk::Count>{"count"},
                                TFieldOrZero<&Rk::Rank>{"rank"}, TField<&Rk::RV>{"rv"}};
using Tm = TTamberEntry;
constexpr std::tuple TamberFields{TField<&Tm::Time>{"time"},   TField<&Tm::Symbol>{"symbol"},
                                  TField<&Tm::Last>{"last"},   TField<&Tm::Volume>{"volume"},
                                  TField<&Tm::Count>{"count"}, TFieldOrZero<&Tm::PrevClose>{"prev_close"}};
using Wx = TWexTopListEntry;
constexpr std::tuple WexFields{
    TField<&Wx::Symbol>{"symbol"}, TField<&Wx::PriceSpike>{"price_spike"}, TField<&Wx::VolRate>{"vol_rate"},
    TField<&Wx::TodaysRange>{"todays_range"}, TField<&Wx::OpeningRange>{"opening_range"},
    TField<&Wx::Strength>{"strength"}, TField<&Wx::UpTrend>{"up_trend"}, TField<&Wx::NearHigh>{"near_high"},
    TField<&Wx::NearLow>{"near_low"}, TField<&Wx::NewHigh>{"new_high"}, TField<&Wx::NewLow>{"new_low"},
    TField<&Wx::Last>{"last"}, TField<&Wx::Change>{"change"}, TField<&Wx::Volume>{"volume"},
    TField<&Wx::Count>{"count"}};
} // namespace

std::vector<QByteArray> QuickStrikeKeys(const QByteArray& extraColumnKey)
{
    return KeysOf(QuickStrikeFields, extraColumnKey);
}

std::vector<QByteArray> BollingerKeys()
{
    std::vector<QByteArray> keys = KeysOf(BollingerFields);
    keys.insert(keys.begin(), "action");
    return keys;
}

std::vector<QByteArray> SimpleListKeys()
{
    return KeysOf(SimpleListFields);
}

std::vector<QByteArray> RookKeys()
{
    return KeysOf(RookFields);
}

std::vector<QByteArray> TamberKeys()
{
    return KeysOf(TamberFields);
}

template <class TFields> TQuickStrikeEntry ReadQuickStrikeEntry(const TFields& fields, QByteArrayView extraColumnKey)
{
    return ReadRecord<TQuickStrikeEntry>(fields, QuickStrikeFields, extraColumnKey);
}

template <class TFields> TBollingerEntry ReadBollingerEntry(const TFields& fields)
{
    TBollingerEntry entry = ReadRecord<TBollingerEntry>(fields, BollingerFields);
    // The row's two-minute life is an interval, so it runs on the monotonic clock: a clock
    // change can neither keep rows alive for an hour nor drop them early. The fine reading,
    // the one the window's tick compares with: the cheap one lags it by up to a timer tick
    // of the kernel, which would end some rows' lives a tick of the window early.
    entry.Received = Clock().MonotonicMs();
    return entry;
}

template <class TFields> TPointsTopListEntry ReadSimpleListEntry(const TFields& fields)
{
    TPointsTopListEntry entry = ReadRecord<TPointsTopListEntry>(fields, SimpleListFields);
    entry.PercentVol = 0;
    return entry;
}

template <class TFields> TRookEntry ReadRookEntry(const TFields& fields)
{
    return ReadRecord<TRookEntry>(fields, RookFields);
}

template <class TFields> TTamberEntry ReadTamberEntry(const TFields& fields)
{
    TTamberEntry entry = ReadRecord<TTamberEntry>(fields, TamberFields);
    // NaN compares false, so a missing last price gives 0 here and NaN below.
    entry.PercentChange =
        entry.Last > 0 && entry.PrevClose > 0 ? (entry.Last - entry.PrevClose) / entry.PrevClose * 100 : 0;
    entry.Change = entry.Last - entry.PrevClose;
    return entry;
}

// Each single-row reader, for both sources of fields.
#define VESK_SINGLE_ROW_READERS(TFields)                                                                               \
    template TQuickStrikeEntry ReadQuickStrikeEntry(const TFields&, QByteArrayView);                                   \
    template TBollingerEntry ReadBollingerEntry(const TFields&);                                                       \
    template TPointsTopListEntry ReadSimpleListEntry(const TFields&);                                                  \
    template TRookEntry ReadRookEntry(const TFields&);                                                                 \
    template TTamberEntry ReadTamberEntry(const TFields&);
VESK_SINGLE_ROW_READERS(tHashTable)
VESK_SINGLE_ROW_READERS(TFormPick)
#undef VESK_SINGLE_ROW_READERS

namespace {
// A table's numbered keys, read a row at a time, as a pick reads them.
class TTableRows {
public:
    TTableRows(const tHashTable& table, std::vector<QByteArray> names) : Table(table), Names(std::move(names)) { }
    // No bound but the list's own stop rule, which every list reaches at the first row
    // without a symbol.
    qsizetype Rows() const { return std::numeric_limits<int>::max(); }
    void ReadRow(qsizetype row, QByteArrayView* values) const
    {
        for (size_t c = 0; c < Names.size(); ++c)
            values[c] = Table.GetView(Numbered(Names[c].constData(), int(row)));
    }

private:
    const tHashTable& Table;
    std::vector<QByteArray> Names;
};

// A numbered list's rows while IsRow says that a row read is one; usual is how many rows a
// list has most of the time, taken in one allocation.
template <class TEntry, bool (*IsRow)(const TEntry&), class TRows, class... F>
std::vector<TEntry> ReadRows(const TRows& rows, const TRecordFields<F...>& record, size_t usual)
{
    std::vector<TEntry> list;
    list.reserve(usual);
    for (qsizetype i = 0; i < rows.Rows(); ++i) {
        QByteArrayView values[sizeof...(F)];
        rows.ReadRow(i, values);
        TEntry entry = ReadRow<TEntry>(values, record, std::index_sequence_for<F...>());
        if (!IsRow(entry))
            break;
        list.push_back(std::move(entry));
    }
    return list;
}

bool IsPointsRow(const TPointsTopListEntry& entry)
{
    return !entry.Symbol.isEmpty() && !std::isnan(entry.Last) && !std::isnan(entry.Change);
}

bool IsWexRow(const TWexTopListEntry& entry)
{
    return !entry.Symbol.isEmpty();
}

// Sized for a usual list in one allocation; the top list's order copies its list into room
// it keeps, so that one is not shrunk either.
constexpr size_t UsualPointsRows = 32;
constexpr size_t UsualWexRows = 55;
} // namespace

std::vector<QByteArray> PointsTopListColumns()
{
    return KeysOf(PointsFields);
}

std::vector<QByteArray> WexTopListColumns()
{
    return KeysOf(WexFields);
}

std::vector<TPointsTopListEntry> ReadPointsTopList(const tHashTable& fields)
{
    return ReadRows<TPointsTopListEntry, IsPointsRow>(TTableRows(fields, PointsTopListColumns()), PointsFields,
                                                      UsualPointsRows);
}

std::vector<TPointsTopListEntry> ReadPointsTopList(const TNumberedFormPick& fields)
{
    VESK_ASSERT(fields.ColumnCount() == int(std::tuple_size_v<decltype(PointsFields)>));
    return ReadRows<TPointsTopListEntry, IsPointsRow>(fields, PointsFields, UsualPointsRows);
}

TWexTopListEntries ReadWexTopList(const tHashTable& fields)
{
    return ReadRows<TWexTopListEntry, IsWexRow>(TTableRows(fields, WexTopListColumns()), WexFields, UsualWexRows);
}

TWexTopListEntries ReadWexTopList(const TNumberedFormPick& fields)
{
    VESK_ASSERT(fields.ColumnCount() == int(std::tuple_size_v<decltype(WexFields)>));
    return ReadRows<TWexTopListEntry, IsWexRow>(fields, WexFields, UsualWexRows);
}
