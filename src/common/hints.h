#pragma once
// Compiler hints shared by the hot loops. Functions take the standard attributes directly
// ([[gnu::always_inline]], [[gnu::noinline]], [[likely]]); closures need the older spelling in
// the position after their parameter list, which this macro gives.

// Forces a closure inline. The passes of the text mode are written as loops over closures that
// share the pass's locals; only inlined closures let the compiler keep those locals in
// registers.
#define TAVIK_INLINE __attribute__((always_inline))
