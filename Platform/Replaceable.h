#pragma once
// A service of the process that the system provides and a test may replace (the clock, the
// sound player, the desktop notifier): Current() is the installed replacement while there is
// one, else the system's own, made on first use, so a process that never asks makes none.

template <class TService, class TSystem>
class TReplaceable {
public:
    static TService& Current()
    {
        static TSystem system;
        return Installed ? *Installed : system;
    }
    // nullptr: the system's own again.
    static void Install(TService* replacement) { Installed = replacement; }

private:
    static inline TService* Installed = nullptr;
};
