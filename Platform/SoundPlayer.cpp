#include "Platform/SoundPlayer.h"

#include "Platform/Replaceable.h"

#include <utility>

namespace {

// The system's own player is in the source for the system built for (SystemSoundPlayer);
// this hands every call on to it, so it too is made only when first asked for.
class TSystemSoundPlayerOnDemand : public TSoundPlayer {
public:
    void PlayFile(const QString& path, TFinished finished) override
    {
        SystemSoundPlayer().PlayFile(path, std::move(finished));
    }
    void Beep(TFinished finished) override { SystemSoundPlayer().Beep(std::move(finished)); }
};

using TInstalledSoundPlayer = TReplaceable<TSoundPlayer, TSystemSoundPlayerOnDemand>;

} // namespace

TSoundPlayer& SoundPlayer()
{
    return TInstalledSoundPlayer::Current();
}

void SetSoundPlayer(TSoundPlayer* player)
{
    TInstalledSoundPlayer::Install(player);
}
