// Test support: CountTags (of whichever counter the suite links) on an
// exact-size heap copy of bytes, so that AddressSanitizer sees any read
// past the range. Not here: the default counter's kernel (uLomixV6.h).
#pragma once

#include <string_view>

#include "uConsts.h"

// The counts of CountTags on an exact-size heap copy of bytes.
TTagCounts CountWithCountTags(std::string_view bytes);
