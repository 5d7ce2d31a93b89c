#pragma once

// The records the Google Slides service, its workspace and the application model share: deck
// identifiers and links, the hash form, registered sources, snapshot manifests and the live
// window state.
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Google/GoogleLiveState.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "WickCore/Google/GoogleSnapshot.h"
