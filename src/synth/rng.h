// The process-wide random generator (a lagged-Fibonacci subtractive generator
// with lags 97 and 33, combined with an arithmetic sequence) and its deviates.
#pragma once

// 2^15 - 1, the scale of the deviates as the generators use it.
extern double rand_max;

// Initialise the generator; ij in 0..31328, kl in 0..30081.
void seed_ran1(int ij, int kl);
// Next uniform deviate in [0, 1), an exact multiple of 2^-24.
double ran1();
// Derive the two seeds from one integer and seed the generator.
void seed_rand(int s);
// Prepare one generation: choose the seed (fixed or from the clock), record it
// in vars.seed, seed the generator.
void init_rand();
// Approximately normal deviate from four uniform draws, in [-2*sqrt(3), 2*sqrt(3)).
double gauss_rand();
// Mean of four uniform draws, in [0, 1).
double avg4_rand();
