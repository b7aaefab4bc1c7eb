#pragma once
// describeErrorChain lives in core, where the recognition service uses it too.
#include "core/ErrorChain.h"
