#include "platform/accessibility.h"

// Windows' screen readers reach the program through UI Automation, which Qt serves from
// the start: there is no bridge to switch on.
void switchOnAccessibilityBridge() {}
