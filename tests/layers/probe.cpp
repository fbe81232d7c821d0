// Compiled by the layer tests with one header of another layer (TAVIK_PROBE_HEADER): a layer
// below compiles, a layer above must not be found.
#include TAVIK_PROBE_HEADER
