// The sound through the system's own calls: PlaySound for the wave file, MessageBeep for the
// default beep.
#include "Platform/SoundPlayer.h"

#include <QCoreApplication>
#include <QPointer>
#include <string>
#include <thread>

#include <windows.h>
#include <mmsystem.h>

namespace {

// PlaySound with SND_ASYNC returns at once but never says when the sound is over, and the
// caller must know (the next price-spike signal waits for it). So each file is played with
// SND_SYNC on a thread of its own, which posts the end back to the GUI thread. PlaySound with
// no file stops whatever the process plays, which also makes that waiting call return: that
// is how a new sound cuts off the one before.
class TWinmmSoundPlayer : public TSoundPlayer {
public:
    ~TWinmmSoundPlayer() override { StopWorker(); }

    void PlayFile(const QString& path, TFinished finished) override
    {
        // One voice: starting a sound ends the one before, which is told first.
        End();
        // Without an audio device PlaySound fails at once and the end comes the same way as
        // after a sound, so there is one road to test.
        if (!qApp) {
            if (finished)
                finished();
            return;
        }
        Finished = std::move(finished);
        const quint64 generation = ++Generation;
        QPointer<QCoreApplication> app(qApp);
        Worker = std::thread([this, app, generation, file = path.toStdWString()] {
            // SND_NODEFAULT: a file that cannot be played is silence, not the default sound.
            ::PlaySoundW(file.c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT);
            if (app)
                QMetaObject::invokeMethod(
                    app, [this, generation] {
                        // A later sound has already ended this one.
                        if (generation == Generation)
                            End();
                    },
                    Qt::QueuedConnection);
        });
    }

    void Beep(TFinished finished) override
    {
        // Asynchronous by itself, and it does not stop a file that plays.
        ::MessageBeep(MB_OK);
        if (finished)
            finished();
    }

private:
    void StopWorker()
    {
        if (Worker.joinable()) {
            ::PlaySoundW(nullptr, nullptr, 0);
            Worker.join();
        }
    }

    void End()
    {
        StopWorker();
        ++Generation;
        // Taken out first: the handler may start the next sound.
        TFinished finished = std::move(Finished);
        Finished = nullptr;
        if (finished)
            finished();
    }

    std::thread Worker;
    // Read and changed on the GUI thread only; the worker only carries its own copy back.
    quint64 Generation = 0;
    TFinished Finished;
};

} // namespace

TSoundPlayer& SystemSoundPlayer()
{
    static TWinmmSoundPlayer system;
    return system;
}

bool AudioOutputPresent()
{
    return waveOutGetNumDevs() > 0;
}
