const 0.5 8 8
view3d
E 0 -2 0
V
F
V
E 1.5 2 -1.5
F
V
B
B
U
D
D
V
L 0 0 5
V
L 3 4
V
E 0.25
E nan 7
V
+
+
-
>
>
<
M
T
V
S1
V
T
Q
last 4
