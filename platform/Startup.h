// The platform's own start-up, run first in main.
#pragma once

namespace plat {

// Prepares the process: failed writes to a closed pipe come back as errors
// instead of ending the process; system error dialogs are off.
void StartPlatform();

}  // namespace plat
