// SeedRelay32s_Best: one pass of the single-best search, int32 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay32s_Best")
