#pragma once
// A port on 127.0.0.1 that refuses every connection: bound, so that nobody else can take it
// while it lives, but not listening. A port merely found free and let go can be taken a moment
// later by a listener of another suite running in parallel, or by the connecting socket itself
// (a connect to a free local port may pick that very port as its source and reach itself), and
// then the "refused" attempt connects.

#include <QtGlobal>

class TRefusingPort {
public:
    TRefusingPort();
    ~TRefusingPort();
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;

    quint16 Port = 0;

private:
    qintptr Fd = -1;
};
