// SeedRelay16s_KBest_Turn_Dist: one pass of the rotation-invariant k-best search with a minimum
// distance, int16 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay16s_KBest_Turn_Dist")
