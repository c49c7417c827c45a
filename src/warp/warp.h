// Resampling of one field under the control of another. cwarp, twist and
// bloom take the top field as there: their rows check that it is.
#pragma once

int twist(int mode, double xc, double yc, double amount);  // 0 twist, 1 bloom
int cwarp(int mode, double scale);
