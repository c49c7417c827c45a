const 0.5 2 2;name b
run c.cmd;name b_again
# back in b
