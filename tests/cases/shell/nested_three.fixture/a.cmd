const 0.25 2 2;name a
run b.cmd
# back in a
