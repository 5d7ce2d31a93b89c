#pragma once

// The records the Google Slides service, its workspace and the application model share: deck
// identifiers and links, the hash form, registered sources, snapshot manifests and the live
// window state.
#include "WickCore/GoogleDeckID.h"
#include "WickCore/GoogleHash.h"
#include "WickCore/GoogleLiveState.h"
#include "WickCore/GooglePresentationSource.h"
#include "WickCore/GoogleSnapshot.h"
