# A snap that fails at the viewer's prompt makes the exit status 1, as
# one at the shell's does.
const 0.5 16 16
view3d
snap nosuchdir/v.png
q
list
