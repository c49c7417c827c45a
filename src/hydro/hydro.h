// Basin filling and the flow-accumulation map.
#pragma once

int fillbasin(int count, double second);
int flowmap();
