// SeedRelay16s_KBest_Self: one pass of the k-best search within one image, int16 projections.
#include "modules/gateways/seed_relay.h"

PATCHFIELD_SEED_RELAY_MODULE("SeedRelay16s_KBest_Self")
