// Resampling of one field under the control of another. cwarp takes the
// top field as there: its row checks that it is.
#pragma once

int twist(int mode, double xc, double yc, double amount); // 0 twist, 1 bloom
int cwarp(int mode, double scale);
