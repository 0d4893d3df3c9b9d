// First-quadrant sine, cosine, tangent and arcsine evaluated in 64-bit
// fixed point and rounded once to double. Unlike the platform's mathematics
// library, every machine gets the same bits, which the coprocessors' constant
// tables need (rollback compares state digests across machines).
#pragma once

// angle in [0, pi/2]; the argument is taken exactly as the double it is.
double exact_sin(double angle);
double exact_cos(double angle);
// angle in [0, pi/2).
double exact_tan(double angle);
// x in [0, 1).
double exact_asin(double x);
