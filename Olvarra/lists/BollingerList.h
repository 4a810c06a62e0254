#pragma once
// The Bollinger window's list rule, apart from any widget: one row per symbol, ordered by the
// size of the distance from the band (largest first, equal distances by symbol in byte
// order), rows dropped two minutes after their last "add".
//
// The order is the one a scan from the top gives: a new row goes before the first row that it
// does not strictly precede, and a row without a distance stops the scan, so nothing added
// later is ever placed below it.
//
// How it stays cheap at ten thousand rows (the details are in BollingerList.cpp):
//  - The rows live in a persistent wide tree: leaves of up to 16 rows, inner nodes of up to
//    16 children, each child's row count and summary (whether it holds a row without a
//    distance; its last distance and symbol) kept in the parent. The place of an add is one
//    descent of block scans: three levels at ten thousand rows.
//  - A summary takes an added row as it is, and is computed afresh only where a removed row
//    gave it something (that row known by its distance and symbol bytes, never by where the
//    bytes are stored). Equal distances are ordered by an 8-byte symbol prefix first.
//  - A symbol's rows are found by one caseless hashed look-up (a seeded word-at-a-time hash
//    over bytes folded as Qt's caseless comparison folds them) and their slots, which know
//    their leaf.
//  - A snapshot is a version of the tree (a TRowSource), never a copy. Nodes that only the
//    live version holds change in place, the rest of a path is copied; the Bollinger kind
//    lends the grid's version for an "add" so that nothing is copied. Nodes are linked by a
//    plain count, not an atomic one: every version lives on the one GUI thread.
//  - A failed allocation leaves the rows as they were, except a move whose insertion fails,
//    which loses its row. An emptied node goes (no other merging); expiry builds the kept
//    rows into a new tree.

#include "Olvarra/lists/AlertRecords.h"

#include <QByteArray>
#include <QList>
#include <memory>

class TBollingerList {
public:
    // A row lives this long after its last "add".
    static constexpr qint64 LifeMs = 2 * 60 * 1000;

    TBollingerList();
    ~TBollingerList();
    TBollingerList(const TBollingerList&) = delete;
    TBollingerList& operator=(const TBollingerList&) = delete;

    // One alert's "action" applied to the list: "add" inserts or moves the symbol's row,
    // "delete" removes it, anything else changes nothing. False only when nothing is to be
    // shown again: a "delete" of a symbol that has no row.
    bool Apply(const QByteArray& action, const TBollingerEntry& entry);
    void Add(const TBollingerEntry& entry);
    bool Delete(const QByteArray& symbol);
    // Drops the rows whose last "add" is LifeMs or more before now; true when any went.
    bool Expire(qint64 nowMs);

    // The rows as they are now, top first: a snapshot that later changes leave alone.
    TBollingerEntries Snapshot() const;
    qsizetype size() const;
    // The symbols the list answers for, sorted ignoring letter case.
    QList<QByteArray> Symbols() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};
