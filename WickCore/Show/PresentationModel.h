#pragma once

// The core error and the value records that every part of the system passes around: slides and
// their findings, import results and the clean output frame.
#include "Platform/Core/OperatorError.h"
#include "WickCore/Show/CleanFrame.h"
#include "WickCore/Show/CompatibilityIssue.h"
#include "WickCore/Show/ImportResult.h"
#include "WickCore/Show/Slide.h"
