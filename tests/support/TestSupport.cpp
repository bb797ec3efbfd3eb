// The host's web_port and HttpTool come from tqrhost; nothing else is needed
// here beyond making the support library non-empty.
#include "TestClock.h"
