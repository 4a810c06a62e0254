#pragma once
// The main connection's timing, in one place because each figure leans on the others: the
// tick drives the pings and the watchdog, the stale band waits for a ping's answer, and the
// watchdog gives up only after the band has been shown. Change one of them and the asserts
// below say which other has to follow.

#include <QtGlobal>

struct TFeedTiming {
    // The main connection's timer: pings, the watchdog and the feed state are looked at on it.
    static constexpr int TickIntervalMs = 500;
    // A ping goes out at the first tick later than this after the last one (or after the
    // conversation began).
    static constexpr qint64 PingIntervalMs = 4500;
    // "no answer from the server": no good ping answer for more than this.
    static constexpr qint64 StaleAfterMs = 7000;
    // Ticks in a row without a good ping answer that are borne; the next one (the 25th, 12 to
    // 12.5 s after the answer, which comes between two ticks) gives the conversation up.
    static constexpr int WatchdogTicks = 24;

    // A ping due between two ticks goes at the next one, and one due at a tick at the tick
    // after ("later than"), so two pings are at most this far apart.
    static constexpr qint64 LongestPingGapMs = PingIntervalMs + TickIntervalMs;
    // How much longer than the one before a ping's answer may take without the band showing.
    static constexpr qint64 AnswerAllowanceMs = 2000;
    // The least silence the watchdog bears before it gives up.
    static constexpr qint64 WatchdogSilenceMs = qint64(WatchdogTicks) * TickIntervalMs;
};

// A healthy conversation never shows the band between two answers: the next answer is due
// within the longest gap between pings and the allowance. A longer ping interval alone would
// make the band come and go before every ping.
static_assert(TFeedTiming::StaleAfterMs >= TFeedTiming::LongestPingGapMs + TFeedTiming::AnswerAllowanceMs,
              "the stale limit must outlast the longest gap between pings and the answer allowance");
// The band ("no answer from the server") shows before the conversation is dropped
// ("disconnected"), so a silent server is told apart from a closed connection.
static_assert(TFeedTiming::WatchdogSilenceMs > TFeedTiming::StaleAfterMs + TFeedTiming::TickIntervalMs,
              "the watchdog must give up at least a tick after the band has shown");
// One unanswered ping is not enough to drop a conversation: the ping after it has had its
// time to be answered when the watchdog gives up.
static_assert(TFeedTiming::WatchdogSilenceMs >= 2 * TFeedTiming::LongestPingGapMs + TFeedTiming::AnswerAllowanceMs,
              "the watchdog must wait for a second ping's answer");
