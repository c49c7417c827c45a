+ 1
const 0.5 2 2
SIN;list
sine
+5
Pow 2
/ 0;list
flo 0.2
/ 2;list
ATAN
atan;list
