#pragma once

// The records the Google Slides service, its workspace and the application model share: deck
// identifiers and links, the hash form, registered sources, snapshot manifests, the live
// window state and the captured window's records.
#include "WickCore/Google/ChromePresentationWindow.h"
#include "WickCore/Google/GoogleCaptureCrop.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Google/GoogleLiveState.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "WickCore/Google/GoogleSnapshot.h"
