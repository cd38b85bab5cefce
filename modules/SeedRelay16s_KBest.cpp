// SeedRelay16s_KBest: one pass of the k-best search, int16 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay16s_KBest")
