/*
 * Defines the whole-array exp and log entry points. With a single build version, they use the
 * series kernels. Otherwise the AVX-512 version uses the table kernels, the AVX2 and baseline
 * versions use the series ones, and the loader picks one by machine.
 */
#include "VectorMath.h"

namespace quelm::vectormath
{
#if QUELM_ONE_VERSION
void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }
void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }
#else
QUELM_FOR_AVX512 void expInPlace (double* x, int count) { expInPlaceWith<true> (x, count); }
QUELM_FOR_AVX2 void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }
QUELM_FOR_BASELINE void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }

QUELM_FOR_AVX512 void logInPlace (double* x, int count) { logInPlaceWith<true> (x, count); }
QUELM_FOR_AVX2 void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }
QUELM_FOR_BASELINE void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }
#endif
} // namespace quelm::vectormath
