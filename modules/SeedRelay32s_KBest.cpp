// SeedRelay32s_KBest: one pass of the k-best search, int32 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay32s_KBest")
