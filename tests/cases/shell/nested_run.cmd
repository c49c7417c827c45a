version
run nested_run.cmd
version
