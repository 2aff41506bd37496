// The build profile, for code that specialises by it: the fast profile keeps
// specialised copies of hot loops, the small profile one generic copy. Both
// give the same results; only size and speed differ. Internal to the library.
#ifndef VORMAK_SRC_PROFILE_H
#define VORMAK_SRC_PROFILE_H

namespace vormak {

// True in the small profile (VORMAK_PROFILE=small): select the generic copy,
// e.g. `if constexpr (!kSmallProfile) { ...specialised... }`.
#if defined(VORMAK_PROFILE_SMALL)
inline constexpr bool kSmallProfile = true;
#else
inline constexpr bool kSmallProfile = false;
#endif

}  // namespace vormak

// For helpers worth a call's saving only where speed counts: forced inline
// in the fast profile, left to the compiler (which at -Os keeps one called
// copy) in the small one.
#if defined(VORMAK_PROFILE_SMALL)
#define VORMAK_FAST_INLINE inline
#else
#define VORMAK_FAST_INLINE __attribute__((always_inline)) inline
#endif

// For a function the fast profile splits into a common part inlined in its
// loops (VORMAK_SMALL_NOINLINE: forced inline in the fast profile, one called
// copy in the small one) and a rare part it calls (VORMAK_FAST_NOINLINE:
// called in the fast profile, left to the compiler, which inlines it into
// its one caller, in the small one).
#if defined(VORMAK_PROFILE_SMALL)
#define VORMAK_SMALL_NOINLINE __attribute__((noinline)) inline
#define VORMAK_FAST_NOINLINE inline
#else
#define VORMAK_SMALL_NOINLINE __attribute__((always_inline)) inline
#define VORMAK_FAST_NOINLINE __attribute__((noinline)) inline
#endif

#endif
