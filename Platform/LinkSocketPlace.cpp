/*
 * Holds a process-wide override of the link folders; CurrentLinkPlaces returns it while set, else
 * the environment's.
 */
#include "Platform/LinkSocketPlace.h"

#include <QDir>

namespace {

std::optional<TLinkPlaces>& Override()
{
    static std::optional<TLinkPlaces> places;
    return places;
}

} // namespace

TLinkPlaces TLinkPlaces::FromEnvironment()
{
    return {qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath()};
}

void OverrideLinkPlaces(std::optional<TLinkPlaces> places)
{
    Override() = std::move(places);
}

TLinkPlaces CurrentLinkPlaces()
{
    // Without an override, each call reads the environment afresh; nothing is cached.
    return Override() ? *Override() : TLinkPlaces::FromEnvironment();
}
