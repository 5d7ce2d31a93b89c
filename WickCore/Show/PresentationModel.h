#pragma once

// The core error and the value records that every part of the system passes around: slides and
// their findings, import results and the clean output frame.
#include "Platform/OperatorError.h"
#include "WickCore/CleanFrame.h"
#include "WickCore/CompatibilityIssue.h"
#include "WickCore/ImportResult.h"
#include "WickCore/Slide.h"
