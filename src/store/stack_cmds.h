// The commands that manage the stack itself. dup, swap, rot, rot3, name and
// info take the top field as there (rot3 on a stack of three or more): their
// rows check that it is.
#pragma once

int list_stack();                                  // list, list stack, list buffers
int hf_dup();                                      // dup
int hf_swap();                                     // swap
int hf_rot3();                                     // rot3
int hf_rot();                                      // rot
int hf_name(const char* name);                     // name
int hf_clear();                                    // clear
int hf_zero(int xsize, int ysize);                 // zero
int hf_const(int xsize, int ysize, double value);  // const
int hf_info();                                     // info: X's size, values and geography
