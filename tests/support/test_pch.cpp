// Gives the precompiled header's target a source of its own.
#include "tests/support/test_pch.h"
