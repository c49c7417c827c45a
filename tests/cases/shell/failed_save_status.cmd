zero 2 2
save no-such-dir/x.png
version
load no-such-file.png
run no-such.cmd
version
