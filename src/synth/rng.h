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

// A copy of the generator that draws on its own: the same sequence as ran1
// and gauss_rand would give from the point it was taken at, for work that
// makes a long sequence's parts on several threads at once.
struct ran1_stream {
    float u[98];  // lag table, u[1..97]
    float cseq;   // arithmetic-sequence term
    int i97, j97;
    double next();
    double gauss();
};
// The process-wide generator as it would be after `draws` more draws of
// ran1, without drawing them (the lagged sequence is linear, so its state
// that far ahead is a fixed combination of today's table). The process-wide
// generator itself is left as it is.
ran1_stream ran1_ahead(unsigned long long draws);
// Moves the process-wide generator on by `draws` draws at once, as if they
// had been drawn (for work that drew them from streams).
void ran1_skip(unsigned long long draws);
