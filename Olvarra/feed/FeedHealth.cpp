#include "Olvarra/feed/FeedHealth.h"

#include <QLocale>

QString TimeFormatWithoutZone(const QString& format)
{
    QString f = format;
    auto blankAt = [&f](qsizetype i) { return i >= 0 && i < f.size() && f[i].isSpace(); };
    for (;;) {
        // The first run of "t" outside quotes. A doubled quote stands for a quote character,
        // inside quoted text or outside; toggling twice for it keeps the state right.
        qsizetype left = -1;
        bool quoted = false;
        for (qsizetype i = 0; i < f.size() && left < 0; ++i) {
            if (f[i] == u'\'')
                quoted = !quoted;
            else if (!quoted && f[i] == u't')
                left = i;
        }
        if (left < 0)
            break;
        qsizetype right = left;
        while (right < f.size() && f[right] == u't')
            ++right;

        // Brackets around the zone, perhaps with blanks inside them, go with it.
        qsizetype l = left, r = right;
        while (blankAt(l - 1))
            --l;
        while (blankAt(r))
            ++r;
        if (l > 0 && r < f.size() && ((f[l - 1] == u'(' && f[r] == u')') || (f[l - 1] == u'[' && f[r] == u']'))) {
            left = l - 1;
            right = r + 1;
        }

        // So does one run of blanks: the one before it, or the one after it when nothing comes
        // before; the fields on either side stay apart.
        l = left;
        while (blankAt(l - 1))
            --l;
        const bool blanksBetweenFields = l < left && l > 0;
        left = l;
        if (!blanksBetweenFields) {
            while (blankAt(right))
                ++right;
        }
        f.remove(left, right - left);
    }
    return f.trimmed();
}

QString StatusTimeText(const QTime& time)
{
    // Qt's long format adds the time zone ("22:28:22 UTC"), which a clock reading on the
    // status line does not need.
    return QLocale::system().toString(time, TimeFormatWithoutZone(QLocale::system().timeFormat(QLocale::LongFormat)));
}

QString FeedReasonText(TFeedReason reason)
{
    switch (reason) {
    case frNone:
        return QString();
    case frDisconnected:
        return QStringLiteral("disconnected");
    case frReconnecting:
        return QStringLiteral("reconnecting");
    case frStopped:
        return QStringLiteral("stopped by the server");
    case frNoPingAnswer:
        return QStringLiteral("no answer from the server");
    case frCannotConnect:
        return QStringLiteral("cannot connect");
    }
    return QString();
}

QString StaleMarkText(const TFeedState& state)
{
    if (!state.Stale)
        return QString();
    return QStringLiteral("Stale since ") + StatusTimeText(state.StaleSince.time()) + QStringLiteral(" \u2014 ")
           + (state.Detail.isEmpty() ? FeedReasonText(state.Reason) : state.Detail);
}

namespace {
qint64 SecondOf(qint64 ms)
{
    // Floor division: the monotonic origin is arbitrary, so times may be negative.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
} // namespace

void TAlertRate::Count(qint64 nowMs)
{
    const qint64 second = SecondOf(nowMs);
    const size_t slot = size_t(((second % Seconds) + Seconds) % Seconds);
    if (Second[slot] != second) {
        Second[slot] = second;
        Alerts[slot] = 0;
    }
    if (Alerts[slot] < UINT32_MAX)
        ++Alerts[slot];
}

double TAlertRate::PerSecond(qint64 nowMs) const
{
    const qint64 second = SecondOf(nowMs);
    quint64 total = 0;
    for (int i = 0; i < Seconds; ++i)
        if (Alerts[size_t(i)] != 0 && Second[size_t(i)] <= second && Second[size_t(i)] > second - Seconds)
            total += Alerts[size_t(i)];
    return double(total) / Seconds;
}

QString FeedHealthText(const TFeedHealth& health)
{
    QString text = QStringLiteral("Ping ");
    text += health.RoundTripMs >= 0 ? QString::number(health.RoundTripMs) + QStringLiteral(" ms") : QStringLiteral("-");
    text += QStringLiteral(", ") + QString::number(health.AlertsPerSecond, 'f', 1) + QStringLiteral(" alerts/s, ");
    if (health.UpMs >= 0) {
        const qint64 s = health.UpMs / 1000;
        text += QStringLiteral("up %1:%2:%3")
                    .arg(s / 3600)
                    .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(s % 60, 2, 10, QLatin1Char('0'));
    } else {
        text += QStringLiteral("not up");
    }
    text += QStringLiteral(", ") + QString::number(health.ReconnectsToday)
            + (health.ReconnectsToday == 1 ? QStringLiteral(" reconnect today") : QStringLiteral(" reconnects today"));
    if (!health.Transport.isEmpty())
        text += u'\n' + health.Transport;
    return text;
}

QString SpikeSoundsDroppedText(int droppedToday)
{
    if (droppedToday <= 0)
        return QString();
    return QString::number(droppedToday)
           + (droppedToday == 1 ? QStringLiteral(" spike sound dropped today") : QStringLiteral(" spike sounds dropped today"));
}
