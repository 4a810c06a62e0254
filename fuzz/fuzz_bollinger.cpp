// TBollingerList against the plain scan it replaces (bench/PlainBollingerScan.h), both driven
// by one script of operations taken from the input: adds, deletes, other actions, expiry and
// snapshots held across changes. After every operation the two must show the same rows in the
// same order, give the same answers and answer for the same symbols, and every held snapshot
// must still show what it showed when it was taken. The first difference stops the run with
// the operation's number and both lists.
//
// Symbols come from a small table of awkward ones (absent, empty, holding NUL bytes, letter-
// case twins, alike in their first eight bytes, Latin-1 letters) and a few hundred plain ones,
// so that leaves and inner nodes split; distances from a table of edges (none, zero of either
// sign, infinities, NaN of either sign) and quarter steps with many ties. Each symbol is a
// fresh copy or one shared text, as the input says: neither may change the order.
#include "FuzzCheck.h"
#include "Olvarra/lists/BollingerList.h"
#include "bench/PlainBollingerScan.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int MaxOperations = 3000;

struct TSpecial {
    const char* Bytes;
    qsizetype Size; // -1: the absent symbol
};

const TSpecial Specials[] = {
    {nullptr, -1}, {"", 0},          {"\0", 1},         {"A\0", 2},        {"A\0B", 3},          {"A", 1},
    {"a", 1},      {"B", 1},         {"b", 1},          {"LONGNAME.X", 10}, {"LONGNAME.x", 10},  {"longname.X", 10},
    {"\xC9", 1},   {"\xE9", 1},      {"LONGNAME\0", 9}, {"ZZZZZZZZZZ", 10},
};
constexpr int SpecialCount = int(std::size(Specials));

QByteArray FreshSymbol(uint8_t b)
{
    if (b < SpecialCount) {
        const TSpecial& s = Specials[b];
        return s.Size < 0 ? QByteArray() : QByteArray(s.Bytes, s.Size);
    }
    return "S" + QByteArray::number(b - SpecialCount);
}

// One text per symbol, handed out again and again: every row of that symbol shares its bytes.
const QByteArray& SharedSymbol(uint8_t b)
{
    static const std::vector<QByteArray> texts = [] {
        std::vector<QByteArray> t;
        for (int i = 0; i < 256; ++i)
            t.push_back(FreshSymbol(uint8_t(i)));
        return t;
    }();
    return texts[b];
}

double Distance(uint8_t b)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double edges[] = {NaN, 0.0, -0.0, inf, -inf, -NaN, 1e300, 5e-324};
    if (b < std::size(edges))
        return edges[b];
    return double(int(b) - 132) / 4;
}

QByteArray Describe(const TBollingerEntry& row)
{
    QByteArray symbol = row.Symbol.isNull() ? QByteArray("(absent)") : row.Symbol.toPercentEncoding();
    return symbol + " " + QByteArray::number(row.DistFromBB) + " @" + QByteArray::number(row.Received);
}

bool SameEntry(const TBollingerEntry& a, const TBollingerEntry& b)
{
    const bool sameDist = a.DistFromBB == b.DistFromBB || (std::isnan(a.DistFromBB) && std::isnan(b.DistFromBB));
    return a.Symbol == b.Symbol && sameDist && a.Received == b.Received && a.Last == b.Last;
}

template <class TRows>
void Dump(const char* what, const TRows& rows, qsizetype n)
{
    std::fprintf(stderr, "%s (%lld rows):\n", what, static_cast<long long>(n));
    for (qsizetype i = 0; i < n; ++i)
        std::fprintf(stderr, "  %3lld %s\n", static_cast<long long>(i), Describe(rows[i]).constData());
}

// The first difference between shown rows and the rows wanted; -1 when there is none.
qsizetype FirstDifference(const TBollingerEntries& shown, const std::vector<TBollingerEntry>& wanted)
{
    const qsizetype n = std::min(shown.size(), qsizetype(wanted.size()));
    for (qsizetype i = 0; i < n; ++i)
        if (!SameEntry(shown[i], wanted[size_t(i)]))
            return i;
    return shown.size() == qsizetype(wanted.size()) ? -1 : n;
}

void Compare(const char* what, int operation, const TBollingerEntries& shown,
             const std::vector<TBollingerEntry>& wanted)
{
    const qsizetype at = FirstDifference(shown, wanted);
    if (at < 0)
        return;
    std::fprintf(stderr, "%s differs at operation %d, row %lld\n", what, operation, static_cast<long long>(at));
    Dump("tree", shown, shown.size());
    Dump("plain scan", wanted, qsizetype(wanted.size()));
    FUZZ_CHECK(!"the tree shows the rows the plain scan shows");
}

void CompareSymbols(const TBollingerList& tree, const TPlainBollingerScan& plain)
{
    const QList<QByteArray> treeSymbols = tree.Symbols(), plainSymbols = plain.Symbols();
    FUZZ_CHECK(treeSymbols.size() == plainSymbols.size());
    for (qsizetype i = 0; i < treeSymbols.size(); ++i)
        FUZZ_CHECK(treeSymbols[i].compare(plainSymbols[i], Qt::CaseInsensitive) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFuzzInput in(data, size);
    TBollingerList tree;
    TPlainBollingerScan plain;
    TBollingerEntries held;
    std::vector<TBollingerEntry> heldRows;
    qint64 now = 1'000'000;

    for (int operation = 0; operation < MaxOperations && !in.AtEnd(); ++operation) {
        const uint8_t op = in.Byte();
        now += qint64(op >> 4) * 250; // time passes between alerts
        const uint8_t s = in.Byte();
        const QByteArray symbol = (op & 8) ? SharedSymbol(s) : FreshSymbol(s);
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            TBollingerEntry entry;
            entry.Symbol = symbol;
            entry.DistFromBB = Distance(in.Byte());
            entry.Last = operation; // tells a row's versions apart
            entry.Received = now;
            tree.Add(entry);
            plain.Add(entry);
            break;
        }
        case 4:
            FUZZ_CHECK(tree.Delete(symbol) == plain.Delete(symbol));
            break;
        case 5: {
            // An action that is neither "add" nor "delete" changes nothing, but is shown.
            TBollingerEntry entry;
            entry.Symbol = symbol;
            entry.Received = now;
            const QByteArray action = (s & 1) ? QByteArray("Add") : QByteArray();
            FUZZ_CHECK(tree.Apply(action, entry) == plain.Apply(action, entry));
            break;
        }
        case 6:
            now += qint64(s) * 1000;
            FUZZ_CHECK(tree.Expire(now) == plain.Expire(now));
            break;
        default:
            // Hold the version as it is now (changes copy what it holds), or let it go (changes
            // work in place).
            if (s & 1) {
                held = tree.Snapshot();
                heldRows = plain.GetRows();
            } else {
                held = TBollingerEntries();
                heldRows.clear();
            }
            break;
        }

        Compare("the list", operation, tree.Snapshot(), plain.GetRows());
        Compare("a held snapshot", operation, held, heldRows);
        FUZZ_CHECK(tree.size() == qsizetype(plain.GetRows().size()));
        // The symbol sets now and then: each look sorts them.
        if (operation % 16 == 0)
            CompareSymbols(tree, plain);
    }
    CompareSymbols(tree, plain);
    return 0;
}
