// SeedRelay16s_KBest_Turn: one pass of the rotation-invariant k-best search, int16 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay16s_KBest_Turn")
