// Basin filling and the flow-accumulation map, on the top field as there
// (real for fillbasin): their rows check it.
#pragma once

int fillbasin(int count, double second);
int flowmap();
